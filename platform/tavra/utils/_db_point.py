"""Tables of vertex objects (points; lines and labels build on them)."""


class PointTables:
    pass
