"""Read a trace-header dump and a space-delimited table into data frames; a skip past the data is refused."""
import contextlib
import io

from plugins.gopoint.impt import blankcols, gathertab


def run(ctx):
    dump = ctx.path("header_dump.txt")
    with open(dump, "w") as f:
        f.write("ZEB_HDR_DUMP listing\n\n  Column 1 FFID\n  Column 2 CDP\n  Column 3 OFFSET\n\n")
        for i in range(200):
            f.write("{:8d}{:8d}{:8d}\n".format(1 + i // 20, 1000 + i, 25 * (i % 20)))
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        df = gathertab.read_tabdump(dump)
    ctx.say("header dump:", list(df.columns), df.shape, "first data line",
            [l for l in out.getvalue().splitlines() if l.startswith("Line number")][0].split()[-1])
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            gathertab.read_tabdump(dump, skip_lines=1000)
    except ValueError as e:
        ctx.say("a skip past the data, refused on purpose:", e)

    table = ctx.path("points_space.txt")
    with open(table, "w") as f:
        f.write("  1000.0  2000.0  -50.5\n  1010.0  2005.0  -51.0\n\n  1020.0  2010.0  -49.2\n")
    with contextlib.redirect_stdout(io.StringIO()):
        sdt = blankcols.read_sdt(table)
    ctx.say("space-delimited without header:", list(sdt.columns), sdt.shape)
