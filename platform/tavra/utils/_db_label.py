"""Tables of label objects: the texts (a per-vertex component beside ``xyz``)
and the text style.

The texts are stored as a JSON list of the elements of whatever sequence held
them, an array's (a pandas Series' too) as NumPy values of its dtype (a NumPy
array of Python objects, as pandas gives, has no exact binary form). The
style's Qt objects are stored by value, a font as its description text and a colour as
its RGBA, and come back as new Qt objects; a dictionary of the caller's that
looks like one of these marks is stored wrapped, and comes back as given. A
colour or a font that would not come back equal is refused: a colour of
another model, of more than eight bits a channel or an invalid one; a font
whose description does not read back the same (a family holding a comma, a
size of more than six digits) or that sets what no description holds (stretch,
spacing, capitals, overline, kerning, hinting, a style strategy, a list of
families).
"""
import numpy as np

_MARKS = ("__qfont__", "__qcolor__", "__qplain__")


def _qt_out(value):
    kind = type(value).__name__
    if kind == "QFont":
        return {"__qfont__": value.toString()}
    if kind == "QColor":
        return {"__qcolor__": list(value.getRgb())}
    if isinstance(value, dict) and len(value) == 1 and next(iter(value)) in _MARKS:
        # a caller's own dictionary shaped like a mark stays a dictionary
        return {"__qplain__": value}
    return value


def _qt_in(value):
    if isinstance(value, dict) and len(value) == 1:
        from qtpy.QtGui import QColor, QFont
        if "__qfont__" in value:
            font = QFont()
            font.fromString(value["__qfont__"])
            return font
        if "__qcolor__" in value:
            return QColor(*value["__qcolor__"])
        if "__qplain__" in value:
            return value["__qplain__"]
    return value


def _qt_loads_back(key, value):
    kind = type(value).__name__
    if kind not in ("QFont", "QColor"):
        return
    back = _qt_in(_qt_out(value))
    if kind == "QFont" and _font_attributes(back) != _font_attributes(value):
        raise ValueError("the font at [{!r}] would not load back as given: its description {!r} reads back as {!r}, "
                         "and no description holds a stretch, spacing, capitals, overline, kerning, hinting, style "
                         "strategy or list of families".format(key, value.toString(), back.toString()))
    if kind == "QColor" and back != value:
        raise ValueError("the colour at [{!r}] would not load back as given: {} would come back as {}".format(
            key, _colour(value), _colour(back)))


def _font_attributes(f):
    # what a font sets (Qt's equality also tells a pitch never set from one set to none)
    return (f.family(), f.families(), f.styleName(), f.pointSizeF(), f.pixelSize(), f.styleHint(), f.styleStrategy(),
            f.weight(), f.style(), f.stretch(), f.underline(), f.overline(), f.strikeOut(), f.fixedPitch(),
            f.capitalization(), f.letterSpacingType(), f.letterSpacing(), f.wordSpacing(), f.kerning(),
            f.hintingPreference())


def _colour(c):
    if not c.isValid():
        return "an invalid colour"
    rgba = c.rgba64()
    return "{} of RGBA {} (16 bits a channel)".format(
        ("invalid", "RGB", "HSV", "CMYK", "HSL", "extended RGB")[int(c.spec())],
        (rgba.red(), rgba.green(), rgba.blue(), rgba.alpha()))


class LabelTables:
    def ct_text_labels(self):
        self._ct_component("text_labels")

    def ct_text_style(self):
        self.execute("CREATE TABLE IF NOT EXISTS text_style (name TEXT PRIMARY KEY, style TEXT)")

    def save_lbl(self, name, vertexes, to_project=True, to_object=False):
        texts = vertexes.get("label")
        if texts is not None:
            # each text as the caller's sequence holds it: an array's own
            # elements, NumPy values of its dtype (tolist() gives a float32
            # 0.1 as 0.10000000149011612, a date as a bare count, and so does
            # iterating a pandas Series)
            if not isinstance(texts, (list, tuple, np.ndarray)) and hasattr(texts, "__array__"):
                texts = np.asarray(texts)
            texts = list(texts)
        component = {"label": texts, "labelLMT": vertexes.get("labelLMT"),
                     "labelLST": vertexes.get("labelLST")}
        self._save_component("text_labels", name, component, "label", to_project=to_project,
                             to_object=to_object)

    def save_tsty(self, name, text_style):
        if text_style is not None:
            for key, value in text_style.items():
                _qt_loads_back(key, value)
            text_style = {key: _qt_out(value) for key, value in text_style.items()}
        self._save_json("text_style", "style", name, text_style)

    def load_lbl(self, name):
        return self._load_component("text_labels", name)

    def load_tsty(self, name):
        style = self._load_json("text_style", "style", name)
        if style is None:
            return None
        return {key: _qt_in(value) for key, value in style.items()}
