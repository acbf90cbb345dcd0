"""A few SVG elements written by hand: the report's pictures must render on GitHub, which shows
SVG images but runs no script and loads no font, so every picture uses the generic sans-serif
family and plain elements only."""

import math
from xml.sax.saxutils import escape

FONT = "font-family=\"Helvetica, Arial, sans-serif\""


def attrs(**values):
    """Keyword arguments as SVG attributes; a trailing underscore is dropped (class_), an inner
    one becomes a hyphen (stroke_width)."""
    out = []
    for key, value in values.items():
        if value is None:
            continue
        name = key.rstrip("_").replace("_", "-")
        out.append(f'{name}="{escape(str(value), {chr(34): "&quot;"})}"')
    return " ".join(out)


class Svg:
    def __init__(self, width, height, title):
        self.width, self.height = width, height
        self.parts = [f"<title>{escape(title)}</title>",
                      f'<rect {attrs(x=0, y=0, width=width, height=height, fill="white")}/>']

    def rect(self, x, y, w, h, **style):
        size = attrs(x=f"{x:.1f}", y=f"{y:.1f}", width=f"{max(w, 0):.1f}", height=f"{h:.1f}")
        self.parts.append(f"<rect {size} {attrs(**style)}/>")

    def line(self, x1, y1, x2, y2, **style):
        self.parts.append(f"<line {attrs(x1=f'{x1:.1f}', y1=f'{y1:.1f}', x2=f'{x2:.1f}', y2=f'{y2:.1f}', **style)}/>")

    def polyline(self, points, **style):
        text = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
        self.parts.append(f"<polyline {attrs(points=text, fill='none', **style)}/>")

    def path(self, d, **style):
        self.parts.append(f"<path {attrs(d=d, **style)}/>")

    def text(self, x, y, content, size=12, anchor="start", weight=None, fill="#222", style=None):
        where = attrs(x=f"{x:.1f}", y=f"{y:.1f}", font_size=size, text_anchor=anchor)
        look = attrs(font_weight=weight, fill=fill, font_style=style)
        self.parts.append(f"<text {where} {look}>{escape(content)}</text>")

    def lines(self, x, y, rows, size=12, leading=1.25, **kw):
        """Several lines of text, the first one's baseline at y."""
        for i, row in enumerate(rows):
            self.text(x, y + i * size * leading, row, size=size, **kw)

    def arrow(self, x1, y1, x2, y2, color="#444", width=1.6, dash=None):
        self.line(x1, y1, x2, y2, stroke=color, stroke_width=width, stroke_dasharray=dash)
        # the head, pointing along the line
        angle = math.atan2(y2 - y1, x2 - x1)
        size = 8
        left = (x2 - size * math.cos(angle - 0.4), y2 - size * math.sin(angle - 0.4))
        right = (x2 - size * math.cos(angle + 0.4), y2 - size * math.sin(angle + 0.4))
        self.path(f"M{x2:.1f},{y2:.1f} L{left[0]:.1f},{left[1]:.1f} L{right[0]:.1f},{right[1]:.1f} Z", fill=color)

    def write(self, path):
        with open(path, "w", encoding="utf-8") as out:
            out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{self.width}" height="{self.height}" '
                      f'viewBox="0 0 {self.width} {self.height}" {FONT}>\n')
            out.write("\n".join(self.parts))
            out.write("\n</svg>\n")


def wrap(text, width):
    """Words into lines of at most `width` characters (a longer word stands alone)."""
    rows, row = [], ""
    for word in text.split():
        if row and len(row) + 1 + len(word) > width:
            rows.append(row)
            row = word
        else:
            row = f"{row} {word}" if row else word
    if row:
        rows.append(row)
    return rows or [""]
