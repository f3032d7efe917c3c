"""The interpreter's exit while daemon threads are inside long calls ends
the process as Python ends it: with the exit code the program gave, and
nothing on stderr (Python 3.11 unwinds a daemon thread that takes the GIL
back during finalization, which ended the process from inside a call)."""
import subprocess
import sys
import textwrap

import pytest

import orvane

CALLS = {
    "tokenize": "orvane.tokenize(TEXT)",
    "tokenize with comments": "orvane.tokenize(TEXT, comments=True)",
    "tokens read": "sum(1 for _ in orvane.tokens(TEXT))",
    "stream": "sum(1 for _ in orvane.stream(TEXT))",
    "report": "orvane.report(TEXT)",
    "parse": "orvane.parse(TEXT)",
    "check": "orvane.check(TEXT)",
    "steps": "orvane.steps(TEXT[:orvane.STEPS_LIMIT])",
    "highlight": "list(OrvaneLexer().get_tokens(TEXT.decode()))",
}

# Daemon threads call in a loop, each on a text of its own length, so that
# the exit finds them at different places in their calls: reading the
# text, making the objects, a text read in the thread and one read on
# another.
SCRIPT = textwrap.dedent("""
    import sys, threading, time
    import orvane
    from orvane.pygments_lexer import OrvaneLexer

    def run(size, started):
        TEXT = b"var x : 4; y = 1.5; // c\\n" * (size // 26)
        started.set()
        while True:
            {call}

    for size in (1 << 18, 3 << 20, 24 << 20):
        started = threading.Event()
        threading.Thread(target=run, args=(size, started), daemon=True).start()
        started.wait()
    time.sleep({delay})
    sys.exit(3)
""")


@pytest.mark.parametrize("delay", [0.05, 0.4])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_exit_while_daemon_threads_call(call, delay):
    # The exit waits for no more than a call's reading of the longest
    # text, a few seconds: the timeout makes an exit that never ends fail.
    ended = subprocess.run([sys.executable, "-c", SCRIPT.format(call=call, delay=delay)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert (ended.returncode, ended.stderr.decode()) == (3, "")


def test_exit_handlers_after_the_package_call_it_on_the_exiting_thread():
    # Registered before the import, the handler runs after the package's
    # own, while a daemon thread's parse is stopped.
    script = textwrap.dedent("""
        import atexit, threading, time

        TEXT = b"var x : 4; y = 1.5; // c\\n" * 400000

        def last():
            print(len(orvane.tokenize(TEXT)), len(orvane.parse(TEXT).lines))

        atexit.register(last)
        import orvane
        started = threading.Event()

        def run():
            started.set()
            while True:
                orvane.parse(TEXT)

        threading.Thread(target=run, daemon=True).start()
        started.wait()
        time.sleep(0.2)
    """)
    ended = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
    assert (ended.returncode, ended.stderr.decode()) == (0, "")
    text = b"var x : 4; y = 1.5; // c\n" * 400000
    assert ended.stdout.split() == [b"%d" % len(orvane.tokenize(text)),
                                    b"%d" % len(orvane.parse(text).lines)]
