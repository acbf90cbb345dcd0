"""The report's charts, drawn from what the benchmarks print: a bar chart of a table's ratios, and
a plot of latency by percentile from a data file a benchmark wrote."""

import math
import re

from svg import Svg, wrap

GOOD, BAD, EVEN, SHARE = "#2e8b57", "#d1495b", "#8a8a8a", "#4a78b5"
EVEN_WITHIN = 0.05  # ratios this close to 1 count as even


def times(value):
    return f"{value:.0f}" if value >= 10 else f"{value:.1f}"


def verdict(ratio, better):
    """The bar's colour and the words beside it."""
    if better == "share":
        return SHARE, (f"{ratio * 100:.0f} % of the whole" if ratio <= 1.5 else f"{times(ratio)}× the whole")
    if abs(ratio - 1) <= EVEN_WITHIN:
        return EVEN, "about even"
    ahead = ratio < 1 if better == "lower" else ratio > 1
    if ratio == 0:
        return (GOOD if ahead else BAD), "ours: 0"
    words = f"{times(1 / ratio)}× lower" if ratio < 1 else f"{times(ratio)}× higher"
    return (GOOD if ahead else BAD), words


def label(row):
    """The row's figure, and the baseline's name when its cell gives one ("1304 (one record)") and
    the figure does not already say what it is set against."""
    named = re.match(r"^[^(]*\((.+)\)\s*$", row.baseline)
    return f"{row.figure}, against {named.group(1)}" if named and "against" not in row.figure else row.figure


def log_range(values, floor=1e-3, ceiling=1e4):
    positive = [v for v in values if v > 0] or [1]
    lo = 10 ** math.floor(math.log10(max(min(positive), floor)))
    hi = 10 ** math.ceil(math.log10(min(max(positive), ceiling)))
    if hi <= lo:
        hi = lo * 10
    return lo, hi


def log_ticks(lo, hi):
    decades = round(math.log10(hi / lo))
    steps = (1, 2, 5) if decades <= 2 else (1,)
    ticks = []
    value = lo
    while value <= hi * 1.0001:
        ticks += [value * s for s in steps if value * s <= hi * 1.0001]
        value *= 10
    return ticks


def number(value):
    return f"{value:g}"


def ratio_chart(title, rows, path):
    """Horizontal bars of ours / baseline on a log scale around 1, one per row with a direction.
    Returns False (and writes nothing) when fewer than two rows qualify."""
    rows = [r for r in rows if r.better in ("lower", "higher", "share") and r.ratio is not None]
    if len(rows) < 2:
        return False
    shares = all(r.better == "share" for r in rows)
    if shares:  # parts of one whole: a linear axis shows their proportions
        lo, hi = 0, max(1, math.ceil(max(r.ratio for r in rows) * 4) / 4)
    else:
        lo, hi = log_range([r.ratio for r in rows] + [1])
    label_w, plot_x, plot_w, verdict_w = 440, 452, 320, 190
    width = plot_x + plot_w + 12 + verdict_w
    labels = [wrap(label(r), 68) for r in rows]
    heights = [max(26, 15 * len(lines) + 10) for lines in labels]
    used = sorted({verdict(r.ratio, r.better)[0] for r in rows}, key=[GOOD, BAD, EVEN, SHARE].index)
    top = 80
    height = top + sum(heights) + 44
    svg = Svg(width, height, title)
    svg.text(12, 22, title, size=15, weight="bold")
    svg.text(12, 42, "each part's time as a share of the whole call" if shares else
             "ours / baseline from the same run, log scale; 1 = the same as the baseline", size=12, fill="#555")
    names = {GOOD: "better than the baseline", BAD: "worse than the baseline", EVEN: "about even",
             SHARE: "a part's share of the whole"}
    x = 12
    for color in used:
        svg.rect(x, 53, 12, 12, fill=color)
        svg.text(x + 16, 63, names[color], size=12, fill="#333")
        x += 6.6 * len(names[color]) + 40

    def at(value):
        value = min(max(value, lo), hi)
        if shares:
            return plot_x + plot_w * value / hi
        return plot_x + plot_w * math.log10(value / lo) / math.log10(hi / lo)

    bottom = top + sum(heights)
    ticks = [i / 4 for i in range(int(hi * 4) + 1)] if shares else log_ticks(lo, hi)
    for tick in ticks:
        major = shares or abs(math.log10(tick) - round(math.log10(tick))) < 1e-9
        svg.line(at(tick), top, at(tick), bottom, stroke="#ddd" if major else "#eee", stroke_width=1)
        if major or hi / lo <= 100:
            svg.text(at(tick), bottom + 16, f"{tick * 100:g} %" if shares else number(tick), size=11,
                     anchor="middle", fill="#555")
    svg.line(at(1), top - 4, at(1), bottom, stroke="#333", stroke_width=1.5)
    svg.text(plot_x + plot_w / 2, bottom + 34, "share of the whole call" if shares else "ours / baseline", size=12,
             anchor="middle", fill="#333")

    y = top
    for row, lines, h in zip(rows, labels, heights):
        mid = y + h / 2
        svg.lines(label_w, mid - (len(lines) - 1) * 7.5 + 4, lines, size=12, leading=1.25, anchor="end")
        color, words = verdict(row.ratio, row.better)
        start = at(lo) if row.better == "share" else at(1)
        end = at(row.ratio) if row.ratio > 0 else at(lo)
        svg.rect(min(start, end), mid - 7, max(abs(end - start), 2), 14, fill=color)
        svg.text(plot_x + plot_w + 12, mid + 4, words if shares else f"{row.ratio_text} ({words})", size=12,
                 fill=color)
        y += h
    svg.write(path)
    return True


def read_columns(datafile):
    """Titles (from the header "# percent<TAB>title...") and rows of floats."""
    titles, rows = [], []
    with open(datafile, encoding="utf-8") as source:
        for line in source:
            if line.startswith("#"):
                if "\t" in line:
                    titles = [t.strip() for t in line.lstrip("#").rstrip("\n").split("\t")[1:]]
                continue
            if line.strip():
                rows.append([float(v) for v in line.split()])
    return titles, rows


SERIES_COLORS = {1: "#1f77b4", 2: "#9467bd", 4: "#2ca02c", 8: "#d62728", 16: "#8c564b"}
TAIL_TICKS = [0, 50, 90, 99, 99.9, 99.99]


def percentile_plot(title, datafile, path):
    """Latency by percentile, the x axis -log10(1 - p) so that 90, 99, 99.9 and 99.99 % are as far
    apart as 0 and 90 %: the tail, where a logger's stalls show, gets most of the width."""
    titles, rows = read_columns(datafile)
    rows = [r for r in rows if r[0] < 100]
    if not rows or not titles:
        return False
    width, height = 900, 560
    left, right, top, bottom = 78, 24, 64, 64
    plot_w, plot_h = width - left - right, height - top - bottom
    span = -math.log10(1 - TAIL_TICKS[-1] / 100)
    values = [v for r in rows for v in r[1:] if v == v and v > 0]
    lo, hi = log_range(values, floor=1, ceiling=1e9)

    def px(percent):
        return left + plot_w * min(-math.log10(max(1 - percent / 100, 1e-9)), span) / span

    def py(ns):
        return top + plot_h * (1 - math.log10(min(max(ns, lo), hi) / lo) / math.log10(hi / lo))

    svg = Svg(width, height, title)
    svg.text(left, 26, title, size=15, weight="bold")
    svg.rect(px(99), top, px(99.99) - px(99), plot_h, fill="#f6f3ea")
    svg.text((px(99) + px(99.99)) / 2, top - 8, "the tail: the slowest 1 in 100 to 1 in 10 000 calls", size=11,
             anchor="middle", fill="#7a6a3a")
    for percent in TAIL_TICKS + [25, 75, 95, 99.5, 99.95]:
        major = percent in TAIL_TICKS
        svg.line(px(percent), top, px(percent), top + plot_h, stroke="#d8d8d8" if major else "#eeeeee", stroke_width=1)
        if major:
            svg.text(px(percent), top + plot_h + 18, f"{percent:g} %", size=12, anchor="middle", fill="#444")
    svg.text(left + plot_w / 2, height - 18, "percentile of calls (log scale towards 100 %)", size=12, anchor="middle")
    decade = lo
    while decade <= hi * 1.0001:
        svg.line(left, py(decade), left + plot_w, py(decade), stroke="#d8d8d8", stroke_width=1)
        for sub in range(2, 10):
            if decade * sub < hi:
                svg.line(left, py(decade * sub), left + plot_w, py(decade * sub), stroke="#f0f0f0", stroke_width=1)
        svg.text(left - 8, py(decade) + 4, time_label(decade), size=12, anchor="end", fill="#444")
        decade *= 10
    svg.parts.append(f'<text x="18" y="{top + plot_h / 2:.0f}" font-size="12" text-anchor="middle" '
                     f'transform="rotate(-90 18 {top + plot_h / 2:.0f})">time per call (log scale)</text>')
    svg.rect(left, top, plot_w, plot_h, fill="none", stroke="#888", stroke_width=1)

    palette = iter(["#ff7f0e", "#17becf", "#bcbd22", "#e377c2"])
    legend = []
    for column, name in enumerate(titles, start=1):
        points = [(px(r[0]), py(r[column])) for r in rows
                  if column < len(r) and r[column] == r[column] and r[column] > 0]  # NaN != NaN
        if not points:
            continue
        threads = re.search(r"(\d+) threads?", name)
        if threads:
            count = int(threads.group(1))
            color = SERIES_COLORS.get(count) or next(palette, "#7f7f7f")
            stroke = 2.2
        else:
            color, stroke = "#555555", 1.4
        dash = None if name.startswith("ours") else "7 4"
        svg.polyline(points, stroke=color, stroke_width=stroke, stroke_dasharray=dash, stroke_linejoin="round")
        legend.append((name, color, stroke, dash))
    box_w = max(len(n) for n, *_ in legend) * 6.8 + 56
    svg.rect(left + 10, top + 28, box_w, 20 * len(legend) + 10, fill="white", stroke="#bbb", stroke_width=1,
             fill_opacity=0.92)
    for i, (name, color, stroke, dash) in enumerate(legend):
        y = top + 46 + 20 * i
        svg.line(left + 20, y - 4, left + 54, y - 4, stroke=color, stroke_width=stroke, stroke_dasharray=dash)
        svg.text(left + 62, y, name, size=12)
    svg.write(path)
    return True


def time_label(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:g} {unit}"
    return f"{ns:g} ns"
