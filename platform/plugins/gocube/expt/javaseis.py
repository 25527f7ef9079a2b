"""The host's JavaSeis export page: cube, property, output dataset."""
from tavra.widgets.cubeexport import CubeExportPage


class Dialog(CubeExportPage):
    NAME = "Export cube to JavaSeis dataset"

    def file_row(self):
        return self.create_browsefile("JavaSeis dataset", filters="JavaSeis datasets (*.js)",
                                      new=True)
