"""Libraries of others imported where the user has made warnings errors
(PYTHONWARNINGS=error): their warnings about themselves do not stop the import."""
import contextlib
import warnings

# Debian's VisPy warns about itself as it loads (distutils, or its version
# classes, as the machine's distutils has it), and leaves the import hook of
# its bundled six on sys.meta_path, which warns at every later import that
# reaches it (an old hook, without find_spec and exec_module): a failed import
# elsewhere would raise that warning in place of its ImportError.
_DISTUTILS = r"(The distutils package|distutils Version classes) (is|are) deprecated"
_SIX_HOOK = r"_SixMetaPathImporter\.\w+\(\) not found; falling back to \w+\(\)$"


@contextlib.contextmanager
def vispy_loading():
    """Imports of VisPy's modules made in this block pass its warnings about
    itself; the hook's warning passes for good, nothing else does."""
    warnings.filterwarnings("ignore", _SIX_HOOK, ImportWarning)
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", _DISTUTILS, DeprecationWarning, r"vispy\.")
        yield
