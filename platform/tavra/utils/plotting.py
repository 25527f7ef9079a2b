"""Default style dictionaries of the host (colours on a 0..255 scale)."""

ATOM_STYLE = {
    "symbol": "disc",
    "size": 6,
    "coloring": 1,
    "edge_width": 0,
    "face_color": [255, 0, 0, 255],
    "opacity": 255,
    "colorRGB": [255, 0, 0],
}

LINE_STYLE = {
    "color": [0, 0, 255, 255],
    "width": 2,
    "colorRGB": [0, 0, 255],
    "opacity": 255,
    "closed": False,
}

# No Qt object here: the default is deep-copied for every label. A label builds
# its font from the family text and the size (Label.set_font).
TEXT_STYLE = {
    "color": [0, 0, 0, 255],
    "opacity": 255,
    "angle": 0.0,
    "anchor": [0.5, 0.5],
    "font_size": 12,
    "QFont": "Sans Serif,12",
    "QColor": [0, 0, 0, 255],
}
