"""Translation function of the host.

``_`` returns its text unchanged. For tests, the environment variable
TAVRA_TRANSLATE_MARK, read when this module is first imported, makes ``_`` wrap
every text as "<mark>text<mark>" so that translated texts can be told apart.
"""
import os

_MARK = os.environ.get("TAVRA_TRANSLATE_MARK")

if _MARK:
    def _(text):
        return "{0}{1}{0}".format(_MARK, text)
else:
    def _(text):
        return text
