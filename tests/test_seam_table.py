"""The table of seams stays in step with the code: each size it names stands
once in its file, and each test it names to cross it is there."""
import os

import seams

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_every_seam_finds_its_size_and_its_tests():
    problems = seams.check_table(ROOT)
    assert not problems, "\n".join(problems)
