"""The table of bin/mutants stays in step with the code: each check it takes
out stands once in its file, each writer it names has a property test, each
writer of a shared-folder guard runs under the neighbour, and each generated
mutant shown equivalent still finds its site."""
import os

import mutants
import mutants_generated

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_every_mutant_finds_its_check_and_its_property():
    problems = mutants.check_table(ROOT, mutants.properties(os.path.join(ROOT, "tests")))
    assert not problems, "\n".join(problems)


def test_every_shared_folder_mutant_names_writers_that_run_under_the_neighbour():
    problems = mutants.check_shared_folder_table(mutants.neighbour_runs(os.path.join(ROOT, "tests")))
    assert not problems, "\n".join(problems)


def test_every_generated_equivalent_finds_its_site():
    problems = mutants_generated.check_table(ROOT)
    assert not problems, "\n".join(problems)
