"""Tables of the survey geometry."""

# Corner keys of a survey: line numbers are whole numbers, the rest (coordinates) floats.
SGMT_LINE_KEYS = ("P1_ILNO", "P1_XLNO", "P2_ILNO", "P2_XLNO", "P3_ILNO", "P3_XLNO")
SGMT_KEYS = ("P1_ILNO", "P1_XLNO", "P1_CRSX", "P1_CRSY",
             "P2_ILNO", "P2_XLNO", "P2_CRSX", "P2_CRSY",
             "P3_ILNO", "P3_XLNO", "P3_CRSX", "P3_CRSY")


def _line_number(key, value):
    # Readers hand NumPy integers too; a fractional number is no line number
    # and must not be truncated silently.
    number = int(value)
    if number != value:
        raise ValueError("{} must be a whole number, got {!r}".format(key, value))
    return number


class SurveyTables:
    def ct_survey_geometry(self):
        columns = ", ".join(
            "{} {} NOT NULL".format(k, "INTEGER" if k in SGMT_LINE_KEYS else "REAL")
            for k in SGMT_KEYS)
        self.connect.execute(
            "CREATE TABLE IF NOT EXISTS survey_geometry (name TEXT PRIMARY KEY, {})".format(columns))

    def save_sgmt(self, name, dict_sgmt):
        values = [_line_number(k, dict_sgmt[k]) if k in SGMT_LINE_KEYS else float(dict_sgmt[k])
                  for k in SGMT_KEYS]
        # The column names are the fixed keys above; only values come from outside.
        self.connect.execute(
            "INSERT INTO survey_geometry (name, {}) VALUES ({}) "
            "ON CONFLICT(name) DO UPDATE SET {}".format(
                ", ".join(SGMT_KEYS), ", ".join("?" * (len(SGMT_KEYS) + 1)),
                ", ".join("{0} = excluded.{0}".format(k) for k in SGMT_KEYS)),
            [name] + values)

    def load_sgmt(self, name):
        row = self.connect.execute(
            "SELECT {} FROM survey_geometry WHERE name = ?".format(", ".join(SGMT_KEYS)),
            (name,)).fetchone()
        if row is None:
            raise KeyError("no survey geometry stored under the name {!r}".format(name))
        return {k: (int(v) if k in SGMT_LINE_KEYS else float(v)) for k, v in zip(SGMT_KEYS, row)}
