"""Table widget factory of the host."""
from qtpy import QtWidgets


def list2table(listData, column_names, table_name=None):
    """A read-only table with one column per heading and one row per row."""
    table = QtWidgets.QTableWidget()
    table.setColumnCount(len(column_names))
    table.setRowCount(len(listData))
    table.setHorizontalHeaderLabels([str(c) for c in column_names])
    for i, row in enumerate(listData):
        for j, value in enumerate(row):
            item = QtWidgets.QTableWidgetItem(str(value))
            item.setFlags(item.flags() & ~0x2)  # not editable
            table.setItem(i, j, item)
    if table_name is not None:
        table.setWindowTitle(table_name)
    # what was given, for callers that inspect the table
    table.listData = listData
    table.column_names = column_names
    table.table_name = table_name
    return table
