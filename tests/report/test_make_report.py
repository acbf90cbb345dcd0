#!/usr/bin/env python3
"""The benchmark report's script on made-up benchmark output: what it lifts out of the sections,
how it labels and charts the tables, the plots it draws and the CHANGELOG blocks it rewrites."""

import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

REPORT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "report")
sys.dont_write_bytecode = True
sys.path.insert(0, REPORT_DIR)

import charts  # noqa: E402
import make_report  # noqa: E402

FIRST = """## first_bench (Windows x64 under Wine)

### Call cost

What was timed.

| figure | ours | spdlog async | ours / baseline | better |
|---|---:|---:|---:|:---|
| p50 ns per call | 100 | 200 | 0.50 | lower |
| records per second | 50 | 100 | 0.50 | higher |
| part of the call | 25 | 100 | 0.25 | share |
| a query, us | 7000 | - | - |  |
| tail, ns | 1 | 40000 | <0.001 | lower |

Targets: met.

<!-- summary:call-cost --> **A call costs 100 ns**, half of spdlog's.

<!-- percentiles:latency.dat | Latency by percentile --> ns per call by percentile.

### One directional row

| figure | ours | baseline | ours / baseline | better |
|---|---:|---:|---:|:---|
| only row | 1 | 2 | 0.50 | lower |
| no direction | 1 | 2 | 0.50 |  |

<!-- percentiles:absent.dat --> never written.
"""

SECOND = """## second_bench (native Linux x64)

### Before the direction column

| figure | ours | baseline | ratio |
|---|---:|---:|---:|
| old row a | 1 | 2 | 0.50 |
| old row b | 3 | 2 | 1.50 |

<!-- summary:memory --> **A record takes 129 bytes.**
"""

LATENCY = "# percent\tours, 1 thread\tspdlog async, 1 thread\tformatting alone\n" + "".join(
    f"{p} {100 + p} {200 + 3 * p} NaN\n" for p in (0, 50, 90, 99, 99.9, 99.99))

CHANGELOG = """# Changelog

- A change, measured:
  <!-- bench:call-cost memory -->
  old figures
  <!-- /bench -->
- Another, from a benchmark that is gone:
  <!-- bench:vanished -->
  kept as it was
  <!-- /bench -->
"""


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.data = os.path.join(self.dir, "data")
        os.makedirs(self.data)
        for name, text in (("01-first_bench.md", FIRST), ("02-second_bench.md", SECOND),
                           ("latency.dat", LATENCY),
                           ("machine.md", "Written by `bash scripts/bench.sh` on 2026-12-25 10:00 UTC.\n")):
            with open(os.path.join(self.data, name), "w", encoding="utf-8") as out:
                out.write(text)
        self.report = os.path.join(self.dir, "docs", "benchmarks.md")
        self.pictures = os.path.join(self.dir, "docs", "benchmarks")
        os.makedirs(self.pictures)
        with open(os.path.join(self.pictures, "stale-section.svg"), "w") as out:
            out.write("<svg/>")
        self.changelog = os.path.join(self.dir, "CHANGELOG.md")
        with open(self.changelog, "w", encoding="utf-8") as out:
            out.write(CHANGELOG)
        self.assertEqual(make_report.main(["make_report.py", self.data, self.report, self.changelog]), 0)
        with open(self.report, encoding="utf-8") as source:
            self.text = source.read()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_summary_sentences_lead_in_program_order_and_leave_the_sections(self):
        summary = self.text[self.text.index("## Summary"):self.text.index("## Reading the tables")]
        self.assertLess(summary.index("**A call costs 100 ns**"), summary.index("**A record takes 129 bytes.**"))
        self.assertIn("Windows x64 under Wine", summary)
        body = self.text[self.text.index("## first_bench"):]
        self.assertNotIn("<!--", body)
        self.assertNotIn("A call costs", body)

    def test_each_row_says_which_way_is_better(self):
        for row in ("| p50 ns per call | 100 | 200 | 0.50 | lower is better |",
                    "| records per second | 50 | 100 | 0.50 | higher is better |",
                    "| part of the call | 25 | 100 | 0.25 | share of the whole |",
                    "| a query, us | 7000 | - | - |  |"):
            self.assertIn(row, self.text)
        self.assertIn("| old row b | 3 | 2 | 1.50 |", self.text)  # a table without the column stays as printed

    def test_a_chart_for_each_table_with_two_directional_rows(self):
        charted = sorted(f for f in os.listdir(self.pictures) if f.startswith(("first", "second")))
        self.assertEqual(charted, ["first-bench-call-cost.svg", "first-bench-latency-dat.svg"])
        self.assertIn("](benchmarks/first-bench-call-cost.svg)", self.text)
        chart = ElementTree.parse(os.path.join(self.pictures, "first-bench-call-cost.svg")).getroot()
        texts = " ".join(t.text or "" for t in chart.iter("{http://www.w3.org/2000/svg}text"))
        self.assertIn("p50 ns per call", texts)
        self.assertIn("tail, ns", texts)
        self.assertNotIn("a query", texts)

    def test_plots_from_data_files_and_a_note_for_a_missing_one(self):
        self.assertIn("ns per call by percentile.\n\n![Latency by percentile](benchmarks/first-bench-latency-dat.svg)",
                      self.text)
        plot = ElementTree.parse(os.path.join(self.pictures, "first-bench-latency-dat.svg")).getroot()
        texts = [t.text for t in plot.iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("spdlog async, 1 thread", texts)
        self.assertIn("99.99 %", texts)
        self.assertNotIn("formatting alone", texts)  # a column of NaN draws nothing
        self.assertIn("(absent.dat missing: no plot.)", self.text)

    def test_pictures_are_drawn_anew(self):
        self.assertFalse(os.path.exists(os.path.join(self.pictures, "stale-section.svg")))
        for picture in ("record-path.svg", "worst-cases.svg"):
            ElementTree.parse(os.path.join(self.pictures, picture))
            self.assertIn(f"](benchmarks/{picture})", self.text)

    def test_changelog_blocks_quote_the_same_run(self):
        with open(self.changelog, encoding="utf-8") as source:
            changed = source.read()
        block = changed[changed.index("  <!-- bench:call-cost memory -->"):changed.index("- Another")]
        self.assertNotIn("old figures", block)
        self.assertIn("**A call costs 100 ns**", block)
        self.assertIn("**A record takes 129 bytes.**", block)
        self.assertIn("2026-12-25", block)
        self.assertTrue(all(len(line) <= 100 and line.startswith("  ") for line in block.splitlines()))
        self.assertIn("<!-- bench:vanished -->\n  kept as it was\n  <!-- /bench -->", changed)
        self.assertTrue(changed.startswith("# Changelog\n\n- A change, measured:\n"))
        make_report.main(["make_report.py", self.data, self.report, self.changelog])
        with open(self.changelog, encoding="utf-8") as source:
            self.assertEqual(source.read(), changed)


class VerdictTest(unittest.TestCase):
    def test_colour_follows_the_rows_direction(self):
        cases = [  # ratio, better, colour, words
            (0.5, "lower", charts.GOOD, "2.0× lower"),
            (0.5, "higher", charts.BAD, "2.0× lower"),
            (3.0, "higher", charts.GOOD, "3.0× higher"),
            (71.0, "lower", charts.BAD, "71× higher"),
            (1.03, "lower", charts.EVEN, "about even"),
            (0.0, "lower", charts.GOOD, "ours: 0"),
            (0.25, "share", charts.SHARE, "25 % of the whole"),
        ]
        for ratio, better, colour, words in cases:
            with self.subTest(ratio=ratio, better=better):
                self.assertEqual(charts.verdict(ratio, better), (colour, words))

    def test_ratio_cells_parse(self):
        for text, value in (("0.68", 0.68), ("<0.001", 0.001), ("704", 704.0), ("-", None), ("n/a", None)):
            with self.subTest(text=text):
                self.assertEqual(make_report.Row("f", "1", "1", text, "lower").ratio, value)


if __name__ == "__main__":
    unittest.main()
