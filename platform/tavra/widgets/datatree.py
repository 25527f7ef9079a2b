"""The host's data tree, as far as pages use it: the data objects by name, the
one the user selected, and the section numbers it shows for cubes."""
from qtpy import QtWidgets


class DataTree(QtWidgets.QWidget):

    def __init__(self, parent=None):
        super().__init__(parent)
        self.object_data = {}
        self.selected = None
        # (cube name, section type) -> section number shown in the tree
        self.cube_secno = {}

    def add_object(self, dob, select=True):
        self.object_data[dob.name] = dob
        if select:
            self.selected = dob.name

    def grab_object(self, geom):
        """The selected data object when its kind is one of ``geom``, else None."""
        dob = self.object_data.get(self.selected)
        if dob is None or getattr(dob, "geometry_type", None) not in geom:
            return None
        return dob

    def update_cube_secno(self, object_name, section_type, section_number):
        self.cube_secno[(object_name, section_type)] = section_number
