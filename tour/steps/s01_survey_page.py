"""Open the new-survey page, fill it, confirm and close it."""
from plugins.gosurvey.new import ofpair


def run(ctx):
    page = ofpair.Dialog()
    page.show()
    got = []
    page.sig_start.connect(lambda *a: got.append(a))
    for attr, text in zip(["name", "xOrigin", "yOrigin", "xInlineEnd", "yInlineEnd",
                           "xCrosslineEnd", "yCrosslineEnd", "ilMin", "ilMax", "xlMin", "xlMax"],
                          ["tour", "1000", "2000", "1000", "4500", "3500", "2000",
                           "100", "200", "10", "150"]):
        getattr(page, attr).edit.setText(text)
    page.apply()
    ctx.say("page", repr(page.windowTitle()), "emitted", got[0])
    page.close()
    page.deleteLater()
