"""The host's SEG-Y export page: cube, property, output file."""
from tavra.widgets.cubeexport import CubeExportPage


class Dialog(CubeExportPage):
    NAME = "Export cube to SEG-Y file"

    def file_row(self):
        return self.create_browsefile("SEG-Y name", filters="SEG-Y files (*.sgy *.segy)", new=True)
