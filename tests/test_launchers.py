"""The launchers' build step: on an up-to-date tree it does nothing and says nothing."""
import os
import subprocess

import pytest

from conftest import BUILD, ROOT


@pytest.mark.skipif(bool(os.environ.get("TAVRA_NO_BUILD")), reason="TAVRA_NO_BUILD: the tree is used as it is")
def test_an_up_to_date_build_is_silent():
    # every launcher (tour, pages, tavra-python) runs this step before it starts
    proc = subprocess.run(["bash", "-c", 'source bin/_common.sh && ensure_build'], cwd=ROOT,
                          env=dict(os.environ, TAVRA_BUILD=BUILD), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert (proc.stdout, proc.stderr) == ("", "")
    assert os.path.isfile(os.path.join(BUILD, "build.ninja"))
