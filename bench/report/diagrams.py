"""The report's two explanatory pictures: the path of a log record from the calling thread to the
service, and the worst-case timelines of a configuration call and of the last TSLog_Terminate.
The bounds drawn are the ones include/TessaraLog.h documents (a ceiling each, not a measurement);
change them here when the header's change."""

from svg import Svg, wrap

INK, MUTED, HOT, PIPE = "#222", "#555", "#e8f1fb", "#eef6ee"


def box(svg, x, y, w, h, title, body, fill):
    svg.rect(x, y, w, h, fill=fill, stroke="#7a8a99", stroke_width=1.2, rx=8)
    svg.text(x + w / 2, y + 22, title, size=13, anchor="middle", weight="bold")
    svg.lines(x + w / 2, y + 42, body, size=11, anchor="middle", fill=MUTED)


def record_path(path):
    width, height = 1000, 380
    svg = Svg(width, height, "The path of a log record")
    svg.text(20, 26, "The path of a log record", size=15, weight="bold")
    svg.text(20, 46, "Everything left of the dashed line happens inside the logging call; the rest happens later, "
             "on the library's own worker thread.", size=12, fill=MUTED)
    w, h, top, gap = 164, 128, 80, 34
    xs = [20 + i * (w + gap) for i in range(5)]
    # several calling threads, drawn as a small stack
    for offset in (8, 4):
        svg.rect(xs[0] + offset, top - offset, w, h, fill="#f4f8fc", stroke="#b8c4d0", stroke_width=1, rx=8)
    box(svg, xs[0], top, w, h, "your threads", ["TSLog_Log: format,", "stamp, queue, return:",
                                                 "no lock, no wait; a", "system call only to", "wake the worker"], HOT)
    box(svg, xs[1], top, w, h, "queue in memory", ["up to 4000 records,", "oldest first; when full,", "a new record",
                                                    "replaces the oldest"], HOT)
    box(svg, xs[2], top, w, h, "worker thread", ["one per process: takes", "the oldest record and", "sends it on a new",
                                                  "connection each time;",
                                                  "after a failure, tries", "again 500 ms later"], "#fbf3e6")
    box(svg, xs[3], top, w, h, "named pipe", ["\\\\.\\pipe\\", "TessaraLogService.pipe;", "written only when its",
                                               "server is the installed", "service's process"], PIPE)
    box(svg, xs[4], top, w, h, "log service", ["another process: keeps", "the records (under Wine,", "the stand-in",
                                                "service)"], PIPE)
    mid = top + h / 2
    for i in range(4):
        svg.arrow(xs[i] + w + 2, mid, xs[i + 1] - 4, mid)
    split = xs[1] + w + gap / 2
    svg.line(split, top - 20, split, top + h + 26, stroke="#999", stroke_width=1.2, stroke_dasharray="5 4")
    svg.text(split - 6, top + h + 22, "inside the call", size=11, anchor="end", fill=MUTED)
    svg.text(split + 6, top + h + 22, "after it, at the service's pace", size=11, fill=MUTED)
    # the configuration calls' own way: no queue, no worker
    lane = top + h + 80
    svg.rect(xs[0], lane - 22, w, 44, fill="#f4f4f4", stroke="#aaa", stroke_width=1, rx=8)
    svg.lines(xs[0] + w / 2, lane - 4, ["configuration calls", "(get and set a setting)"], size=11, anchor="middle")
    svg.arrow(xs[0] + w / 2, top + h + 2, xs[0] + w / 2, lane - 24, color="#999", width=1.2)
    svg.arrow(xs[0] + w + 2, lane, xs[3] + w / 2, lane, color="#777", width=1.4, dash="6 4")
    svg.arrow(xs[3] + w / 2, lane, xs[3] + w / 2, top + h + 30, color="#777", width=1.4, dash="6 4")
    svg.lines(xs[1] + 10, lane - 22, ["on the calling thread, a connection of its own, past the queue;",
                                     "the call waits for the service's reply (13 s at the most)"], size=11, fill=MUTED)
    svg.lines(20, height - 34, wrap("The last TSLog_Terminate gives the worker up to 5 s to empty the queue, then "
                                    "discards what is left. Under Wine every pipe connection costs round trips to "
                                    "wineserver, so the worker's rate there is far below Windows'.", 150),
              size=11, fill=MUTED)
    svg.write(path)


# Worst cases from include/TessaraLog.h, in seconds: (label, length).
CONFIGURATION_CALL = [("a free pipe instance", 3), ("the manager names the pipe's server", 1),
                      ("the service takes the request", 3),
                      ("the reply's first 12 bytes", 3), ("the rest of the reply", 3)]
LAST_TERMINATE = [("configuration calls awaiting their reply", 6), ("the drain: queued records delivered", 5),
                  ("the worker stops", 0.5), ("its delivery cancelled", 2), ("the worker ends", 2)]


def timelines(path):
    width, left, seconds = 1000, 24, 16
    scale = (width - 2 * left - 50) / seconds
    rows = [("A configuration call (TSLog_GetNumConfig and the other three)", CONFIGURATION_CALL, "13 s"),
            ("The last TSLog_Terminate", LAST_TERMINATE, "15.5 s")]
    bar, row_h, top = 44, 118, 76
    axis = top + row_h * len(rows)
    height = axis + 100
    svg = Svg(width, height, "Worst-case timelines")
    svg.text(left, 26, "How long a call can wait, at the worst", size=15, weight="bold")
    svg.text(left, 46, "Each step's limit as documented in include/TessaraLog.h; with the service answering, each "
             "step takes a small fraction of it.", size=12, fill=MUTED)

    def at(t):
        return left + scale * t

    for t in range(seconds + 1):
        svg.line(at(t), top, at(t), axis, stroke="#cfcfcf" if t % 5 == 0 else "#ececec", stroke_width=1)
        svg.text(at(t), axis + 16, f"{t} s", size=11, anchor="middle", fill=MUTED)
    colors = ["#3f6ea8", "#6c9bd2"]
    for index, (name, steps, total) in enumerate(rows):
        y = top + index * row_h + 22
        svg.text(left, y - 8, name, size=13, weight="bold")
        t = 0
        for step, (label, length) in enumerate(steps):
            x, w = at(t), scale * length
            svg.rect(x, y, w, bar, fill=colors[step % 2], stroke="white", stroke_width=1.5)
            lines = wrap(label, int((w - 8) / 6.2)) + [f"{length:g} s"]
            if w >= 60 and len(lines) <= 3:
                svg.lines(x + w / 2, y + bar / 2 - (len(lines) - 1) * 6.5 + 4, lines, size=10.5, leading=1.2,
                          anchor="middle", fill="white")
            else:  # too narrow: the label goes below, with a leader
                svg.line(x + w / 2, y + bar, x + w / 2, y + bar + 12, stroke="#999", stroke_width=1)
                svg.text(x + w / 2, y + bar + 24, f"{label}, {length:g} s", size=11, anchor="middle", fill=MUTED)
            t += length
        svg.text(at(t) + 6, y + bar / 2 + 5, total, size=13, weight="bold")
    svg.lines(left, axis + 44, wrap("A call that finds TSLog_Initialize or TSLog_Terminate running waits for it "
                                    "first; the first TSLog_Initialize waits up to 30 s for a starting service. "
                                    "A configuration call gives up at the first step that runs out "
                                    "(RESULT_CONNECT_FAILED for the first, RESULT_NO_REPLY for the others). Once "
                                    "the last TSLog_Terminate has begun, the calls still waiting for a connection "
                                    "or for the service to take their request give up at once; those awaiting "
                                    "their reply complete first.", 160), size=11, fill=MUTED)
    svg.write(path)
