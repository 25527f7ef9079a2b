"""Tables of line objects: the line style and the connection flags of the
vertices. The segments are not stored: a loaded line derives them from its
connection."""


class LineTables:
    def ct_line_style(self):
        self.execute("CREATE TABLE IF NOT EXISTS line_style (name TEXT PRIMARY KEY, style TEXT)")

    def ct_line_connection(self):
        self._ct_component("line_connection")

    def save_lsty(self, name, line_style):
        self._save_json("line_style", "style", name, line_style)

    def save_lcon(self, name, vertexes, to_project=True, to_object=False):
        self._save_component("line_connection", name, vertexes, "connect", stamp="con",
                             to_project=to_project, to_object=to_object)

    def load_lsty(self, name):
        return self._load_json("line_style", "style", name)

    def load_lcon(self, name):
        return self._load_component("line_connection", name)
