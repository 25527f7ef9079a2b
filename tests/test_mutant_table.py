"""The table of bin/mutants stays in step with the code: each check it takes
out stands once in its file, and each writer it names has a property test."""
import os

import mutants

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_every_mutant_finds_its_check_and_its_property():
    problems = mutants.check_table(ROOT, mutants.properties(os.path.join(ROOT, "tests")))
    assert not problems, "\n".join(problems)
