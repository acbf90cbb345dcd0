#!/usr/bin/env python3
"""make_report.py DATA REPORT [CHANGELOG]: the benchmark report from the benchmarks' own output.

DATA is the folder scripts/bench.sh fills: machine.md (who ran it where) and one NN-name.md per
benchmark program, its `## program (platform)` heading and then what the program printed (see
bench/common/BenchReport.h). Nothing here knows a benchmark; it reads what they print:
  - `### heading` sections, each with at most one table whose last column, `better`, says which
    way each row's ratio (ours / baseline) is good: lower, higher, share (a part's share of a
    whole) or empty (not charted). A table with two or more such rows gets a bar chart.
  - `<!-- summary:KEY --> sentence` lines: lifted out into the summary at the report's top, in the
    order the programs print them; CHANGELOG's `<!-- bench:KEY KEY... -->` ... `<!-- /bench -->`
    blocks are rewritten with the sentences they name, so that both quote the same run.
  - `<!-- percentiles:FILE | TITLE --> caption` lines: replaced by the caption and a plot of
    DATA/FILE headed TITLE (the section's heading without one).
The pictures go to a folder beside REPORT named after it (docs/benchmarks/), drawn anew each time.
"""

import os
import re
import sys
import textwrap
from dataclasses import dataclass, field

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import charts  # noqa: E402
import diagrams  # noqa: E402

SUMMARY = re.compile(r"^<!-- summary:([A-Za-z0-9-]+) -->\s*(.*)$")
PERCENTILES = re.compile(r"^<!-- percentiles:([A-Za-z0-9._-]+)(?: \| (.*?))? -->\s*(.*)$")
DIRECTIONS = {"lower": "lower", "higher": "higher", "share": "share", "": ""}


@dataclass
class Row:
    figure: str
    ours: str
    baseline: str
    ratio_text: str
    better: str

    @property
    def ratio(self):
        match = re.match(r"^<?\s*([0-9.]+)", self.ratio_text)
        return float(match.group(1)) if match else None


@dataclass
class Section:
    heading: str
    lines: list = field(default_factory=list)


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")[:60]


def split_cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def direction_cell(row):
    """The `better` column as a reader wants it."""
    return {"lower": "lower is better", "higher": "higher is better", "share": "share of the whole"}.get(row.better, "")


def render_table(head, rows):
    """The table with its direction column spelled out."""
    out = ["| " + " | ".join(head[:4] + ["which way is better"]) + " |", "|---|---:|---:|---:|:---|"]
    for row in rows:
        out.append(f"| {row.figure} | {row.ours} | {row.baseline} | {row.ratio_text} | {direction_cell(row)} |")
    return out


def picture_name(context, what):
    """The file of a picture: program and what it draws, and the platform where a program ran on
    two (the same section's chart of x64 and of x86)."""
    name = f"{slug(context['program'])}-{slug(what)}.svg"
    if name in context["used"]:
        name = f"{slug(context['program'])}-{slug(context['platform'])}-{slug(what)}.svg"
    context["used"].add(name)
    return name


def process_section(section, context):
    """The section's Markdown for the report; summary lines and plots handled on the way."""
    out, head, rows, raw_table, in_table = [], None, [], [], False

    def close_table():
        nonlocal head, rows, in_table
        if head[-1].lower() == "better":
            out.extend(render_table(head, rows))
            name = picture_name(context, section.heading)
            if charts.ratio_chart(section.heading, rows, os.path.join(context["pictures"], name)):
                out.extend(["", f"![{section.heading}: the ratios as bars]({context['pictures_link']}/{name})"])
        else:  # a table without the direction column: as printed
            out.extend(raw_table)
        head, rows, in_table = None, [], False

    for line in section.lines:
        summary = SUMMARY.match(line)
        plot = PERCENTILES.match(line)
        if line.startswith("|"):
            cells = split_cells(line)
            if not in_table:
                head, in_table, raw_table = cells, True, [line]
            elif set("".join(cells)) <= set("-: "):
                raw_table.append(line)
            else:
                raw_table.append(line)
                cells += [""] * (5 - len(cells))
                rows.append(Row(*cells[:4], DIRECTIONS.get(cells[4].lower(), "") if len(head) >= 5 else ""))
            continue
        if in_table:
            close_table()
        if summary:
            context["summary"].append((summary.group(1), summary.group(2), context["platform"]))
        elif plot:
            data = os.path.join(context["data"], plot.group(1))
            name = picture_name(context, plot.group(1))
            title = plot.group(2) or section.heading
            if os.path.exists(data) and charts.percentile_plot(title, data, os.path.join(context["pictures"], name)):
                out += [plot.group(3), "", f"![{title}]({context['pictures_link']}/{name})"]
            else:
                out.append(f"({plot.group(1)} missing: no plot.)")
        else:
            out.append(line)
    if in_table:
        close_table()
    return out


def read_program(path):
    """A program's file: its `##` heading, text before the first section, and its sections."""
    with open(path, encoding="utf-8") as source:
        lines = source.read().splitlines()
    heading, preamble, sections = "", [], []
    for line in lines:
        if line.startswith("## ") and not heading:
            heading = line[3:].strip()
        elif line.startswith("### "):
            sections.append(Section(line[4:].strip()))
        elif sections:
            sections[-1].lines.append(line)
        else:
            preamble.append(line)
    return heading, preamble, sections


def squeeze(lines):
    """No runs of blank lines, none at either end."""
    out = []
    for line in lines:
        if line.strip() or (out and out[-1].strip()):
            out.append(line)
    while out and not out[-1].strip():
        out.pop()
    return out


READING = """\
## Reading the tables

- **Ratio**: every table sets our figure beside a baseline measured in the same run, and the
  ratio is ours / baseline. Whether that is good depends on the row, so each row says so:
  *lower is better* for times, bytes and records lost, *higher is better* for rates and records
  delivered. *Share of the whole* rows split one logging call into its steps: their ratio is the
  step's share of the whole call, neither good nor bad.
- **Charts** under the tables draw the same ratios as bars on a log scale around 1: green where
  ours is better, red where it is worse, grey where the two are within 5 %, blue for shares.
- **p50, p99**: the median, and the time that 99 calls in 100 stay within (1 in 100 takes
  longer). The latency plot stretches the slowest percent, where a logger's stalls show.
- **The guard** (in the breakdown of a call): what keeps `TSLog_Terminate` from stopping the
  library while calls are inside it; a logging call passes it by counting itself on a cache line
  of its own thread, so threads do not slow each other down there.
- **The worker** is the library's one thread that delivers records; the **stand-in service**
  plays the log service under Wine; the **queue ring** is the queue's fixed array of places,
  taken once at `TSLog_Initialize`.
- Figures under Wine pay wineserver round trips for every kernel-object call (a pipe connection,
  an event): compare ratios, not absolute times, with Windows."""


def summary_block(items, pictures_link):
    out = ["## Summary", ""]
    platforms = sorted({platform for _, _, platform in items if platform})
    if platforms:
        out += [f"Measured on {', '.join(platforms)}: under Wine every call into the kernel (a pipe connection, an "
                "event) is a round trip to wineserver, so what crosses the pipe is far slower than on Windows, "
                "while the logging call itself, which makes none, is not.", ""]
    out += [f"- {text}" for _, text, _ in items] or ["- (no benchmark printed a summary line)"]
    out += ["", f"![The path of a log record, from the calling thread to the service]({pictures_link}/record-path.svg)",
            "", f"![Worst-case timelines of a configuration call and of the last TSLog_Terminate]"
            f"({pictures_link}/worst-cases.svg)"]
    return out


def rewrite_changelog(path, items, stamp):
    """Each <!-- bench:KEY KEY... --> ... <!-- /bench --> block gets the summary sentences it names
    and where they were measured, wrapped at 100 columns with the opening marker's indentation. A
    block naming a key that no benchmark printed is left as it was."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    sentences = {key: (sentence, platform) for key, sentence, platform in items}

    def replace(match):
        indent, keys = match.group(1), match.group(2).split()
        missing = [k for k in keys if k not in sentences]
        if missing:
            print(f"{path}: no benchmark printed the summary {', '.join(missing)}; its block is left as it was",
                  file=sys.stderr)
            return match.group(0)
        platforms = sorted({sentences[k][1] for k in keys})
        body = " ".join(sentences[k][0] for k in keys) + f" ({', '.join(platforms)}; {stamp}, docs/benchmarks.md.)"
        wrapped = textwrap.fill(body, width=100, initial_indent=indent, subsequent_indent=indent,
                                break_on_hyphens=False, break_long_words=False)
        return f"{indent}<!-- bench:{match.group(2)} -->\n{wrapped}\n{indent}<!-- /bench -->"

    new = re.sub(r"^([ \t]*)<!-- bench:([A-Za-z0-9 -]+?) -->\n.*?^[ \t]*<!-- /bench -->", replace, text,
                 flags=re.S | re.M)
    if new != text:
        with open(path, "w", encoding="utf-8") as out:
            out.write(new)


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    data, report = argv[1], argv[2]
    pictures = os.path.splitext(report)[0]
    pictures_link = os.path.basename(pictures)
    os.makedirs(pictures, exist_ok=True)
    for old in os.listdir(pictures):  # the pictures of sections that no longer exist go too
        if old.endswith(".svg"):
            os.remove(os.path.join(pictures, old))
    diagrams.record_path(os.path.join(pictures, "record-path.svg"))
    diagrams.timelines(os.path.join(pictures, "worst-cases.svg"))

    machine = []
    if os.path.exists(os.path.join(data, "machine.md")):
        with open(os.path.join(data, "machine.md"), encoding="utf-8") as source:
            machine = source.read().splitlines()
    summary, body, used = [], [], set()
    for name in sorted(f for f in os.listdir(data) if re.match(r"^\d+-.*\.md$", f)):
        heading, preamble, sections = read_program(os.path.join(data, name))
        platform = re.search(r"\((.*)\)\s*$", heading)
        context = {"program": heading.split(" ")[0] or name, "platform": platform.group(1) if platform else "",
                   "pictures": pictures, "pictures_link": pictures_link, "data": data, "summary": summary,
                   "used": used}
        body += ["", f"## {heading}", ""] + squeeze(preamble)
        for section in sections:
            body += ["", f"### {section.heading}", ""] + squeeze(process_section(section, context))

    stamp = next((m.group(1) for line in machine for m in [re.search(r"on (\d{4}-\d\d-\d\d)", line)] if m),
                 "bash scripts/bench.sh")
    lines = ["# Benchmark report", ""] + machine + [""] + summary_block(summary, pictures_link) + ["", READING]
    lines += body
    with open(report, "w", encoding="utf-8") as out:
        out.write("\n".join(squeeze(lines)) + "\n")
    if len(argv) == 4 and os.path.exists(argv[3]):
        rewrite_changelog(argv[3], summary, f"bash scripts/bench.sh, {stamp}")
    print(f"report written to {report}, pictures in {pictures}/")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
