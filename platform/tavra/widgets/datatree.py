"""The host's data tree, as far as pages and the cube job manager use it: the
data objects by name, the one the user selected, the section numbers it shows
for cubes, the current survey (``survey``; the main window's is
``main.survey``) and the main window's progress bar.

New objects arrive on ``sigDataObjectLoaded``, which a job may emit from a
worker thread: the tree lives on the GUI thread, so such an emission reaches it
queued."""
from qtpy import QtCore, QtWidgets


class MainWindow:
    """The parts of the main window that jobs read: its survey and progress bar."""

    def __init__(self, survey=None):
        self.survey = survey
        self.progress_bar = QtWidgets.QProgressBar()


class Buds:
    """Object operations of the tree that open their own dialogs in the host;
    here each call is recorded in ``calls``."""

    def __init__(self):
        self.calls = []

    def open_copy_property(self):
        self.calls.append("open_copy_property")

    def object_flip_depth(self):
        self.calls.append("object_flip_depth")

    def object_translate_xyz(self):
        self.calls.append("object_translate_xyz")


class DataTree(QtWidgets.QWidget):

    sigDataObjectLoaded = QtCore.Signal(object)

    def __init__(self, parent=None, survey=None):
        super().__init__(parent)
        self.object_data = {}
        self.selected = None
        # (cube name, section type) -> section number shown in the tree
        self.cube_secno = {}
        self.survey = survey
        self.main = MainWindow(survey)
        self.buds = Buds()
        self.loaded = []             # objects received on sigDataObjectLoaded, in order
        self.object_properties = []  # (data object, property name) registered
        self.cube_sections = []      # (cube name, section record) registered
        self.sigDataObjectLoaded.connect(self.add_data_object)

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

    @QtCore.Slot(object)
    def add_data_object(self, dob):
        self.loaded.append(dob)
        self.add_object(dob)

    def add_object_property(self, dob, prop_name):
        self.object_properties.append((dob, prop_name))

    def add_cube_section(self, cube_name, section):
        self.cube_sections.append((cube_name, section))
