"""The package's types are its runtime: mypy --strict (when it is there)
finds nothing in the package nor in a user of every documented operation,
and finds each misuse that the runtime refuses."""
import importlib.util
import inspect
import pathlib
import subprocess
import sys
import typing

import pytest

import orvane

HERE = pathlib.Path(__file__).resolve().parent

needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                                reason="mypy is not installed (Debian: apt-get install python3-mypy)")


def mypy(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir=/dev/null", *arguments], cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


@needs_mypy
def test_mypy_strict_finds_nothing_in_the_package_nor_in_its_user(tmp_path):
    for arguments in (["-p", "orvane"], [str(HERE / "typed_consumer.py")]):
        run = mypy(*arguments, cwd=tmp_path)
        assert run.returncode == 0 and run.stdout.startswith("Success: no issues found"), \
            run.stdout


def test_the_user_of_every_operation_runs():
    subprocess.run([sys.executable, str(HERE / "typed_consumer.py")], check=True)


# Each fails at run time, and mypy says so beforehand.
MISUSES = [
    ("orvane.tokenize('x')[0].nope", "has no attribute \"nope\""),
    ("orvane.tokenize('x')[0]._replace(nope=1)", "Unexpected keyword argument \"nope\""),
    ("orvane.Token(orvane.Kind.RAW, b'', 1, 1, 0, 0)", "Missing positional arguments"),
    ("orvane.tokenize(42)", "incompatible type \"int\""),
    ("orvane.Kind.NOPE", "has no attribute \"NOPE\""),
    ("orvane.tokens('x')[:1].kind", "\"List[Token]\" has no attribute \"kind\""),
    ("orvane.tokens('x').append", "\"Tokens\" has no attribute \"append\""),
    ("orvane.tokenize('x')[0].text.upper() + ''", "Unsupported operand types"),
    ("(lambda s: s.line if s is not orvane.END_OF_TEXT else 0)(orvane.parse('x').stop)",
     "Item \"None\" of \"Optional[Token]\" has no attribute \"line\""),
]


@needs_mypy
@pytest.mark.parametrize("line, said", MISUSES, ids=[m[0] for m in MISUSES])
def test_mypy_strict_finds_each_misuse(tmp_path, line, said):
    user = tmp_path / "user.py"
    user.write_text("import orvane\n\n\ndef f() -> object:\n    return %s\n" % line)
    run = mypy(str(user), cwd=tmp_path)
    assert run.returncode == 1 and said in run.stdout, run.stdout
    with pytest.raises(Exception):
        exec(compile("import orvane\n" + line, "user.py", "exec"), {})


@pytest.mark.parametrize("name", [name for name in orvane.__all__
                                  if inspect.isfunction(getattr(orvane, name))])
def test_the_hints_of_every_function_resolve_at_run_time(name):
    hints = typing.get_type_hints(getattr(orvane, name))
    assert "return" in hints
