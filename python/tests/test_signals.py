"""Ctrl-C during a long call raises KeyboardInterrupt from inside the call,
whichever part of it runs (the front end reading the text, the objects
being made), and the package goes on working after it."""
import gc
import os
import pathlib
import signal
import sys
import threading
import time
import weakref

import pytest

import orvane

# Some 32 MiB: seconds of work, so that a signal a tenth of a second in
# finds the call running.
LONG = b"var x : 4; y = 1.5; // c\n" * ((32 << 20) // 26)

CALLS = {
    "tokenize": orvane.tokenize,
    "tokenize a str": lambda text: orvane.tokenize(text.decode()),
    "tokenize with comments": lambda text: orvane.tokenize(text, comments=True),
    "tokens": orvane.tokens,
    "tokens read": lambda text: sum(1 for _ in orvane.tokens(text)),
    "stream": lambda text: sum(1 for _ in orvane.stream(text)),
    "report": orvane.report,
    "parse": orvane.parse,
    "check": orvane.check,
    # The longest text steps takes: most of a second.
    "steps": lambda text: orvane.steps(text[:orvane.STEPS_LIMIT]),
}


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_ctrl_c_raises_keyboard_interrupt_inside_a_long_call(call):
    # What earlier tests left is collected first: a KeyboardInterrupt raised
    # in a finalizer the collector runs meanwhile is lost, as CPython loses
    # any exception raised there.
    gc.collect()
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            call(LONG)
    finally:
        timer.cancel()
    # Raised inside the call, not by the test's own code after it: the
    # package's frames are on the way, though the innermost may be the
    # standard library's, as when it lands in the exit of a `with`.
    assert any(pathlib.Path(entry.path).parent.name == "orvane"
               for entry in raised.traceback), raised.traceback
    assert orvane.tokenize("var x") == orvane.tokenize(b"var x")


class Made:
    """An object whose freeing is seen through a weak reference."""


def test_what_an_interrupted_call_made_is_freed_on_a_thread_of_its_own():
    made = [Made() for _ in range(20000)]
    seen = [weakref.ref(m) for m in made[::997]]
    before = set(threading.enumerate())
    orvane._types.discard(made)
    freeing = [t for t in set(threading.enumerate()) - before if t.name.startswith("orvane")]
    for thread in freeing:
        thread.join()
    assert made == [] and all(ref() is None for ref in seen)


# Calls interrupted once the collector runs, which it does only once they
# make objects that it tracks: the parser's lines are all made by then.
FREEING = {
    "tokenize": orvane.tokenize,
    "parse": orvane.parse,
}


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
@pytest.mark.parametrize("call", FREEING.values(), ids=FREEING.keys())
def test_the_objects_an_interrupted_call_made_are_freed_on_a_thread_of_its_own(call, monkeypatch):
    collected = {}

    def interrupt():
        while not collected:
            time.sleep(0.001)
        if "over" not in collected:
            os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt)
    interrupter.start()
    started = []

    class Seen(threading.Thread):
        def start(self):
            started.append(self.name)
            super().start()

    monkeypatch.setattr(threading, "Thread", Seen)
    gc.collect()
    # Told of with no Python code run, which would take the signal itself.
    gc.callbacks.append(collected.__setitem__)
    try:
        with pytest.raises(KeyboardInterrupt):
            call(LONG)
    finally:
        gc.callbacks.remove(collected.__setitem__)
        collected.setdefault("over", True)  # for a call that ended first
        interrupter.join()
    assert "orvane: freeing an interrupted call's objects" in started


# Calls whose work goes on alone after Ctrl-C holding the caller's bytes:
# tokenize's placing ahead of its objects, and a stream's opening (a text
# with trigraphs is replaced in a copy first).
HOLDING = {
    "tokenize": orvane.tokenize,
    "tokenize with comments": lambda text: orvane.tokenize(text, comments=True),
    "stream": lambda text: sum(1 for _ in orvane.stream(text)),
}


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
@pytest.mark.parametrize("call", HOLDING.values(), ids=HOLDING.keys())
def test_an_interrupted_call_lets_go_of_the_callers_text(call):
    gc.collect()
    text = LONG + b"??="
    held = sys.getrefcount(text)
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(text)
    finally:
        timer.cancel()
    orvane._native.wait_for_works()
    assert sys.getrefcount(text) == held


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork()")
def test_a_child_forked_while_a_call_runs_waits_for_none_of_its_works():
    # The child has none of the parent's threads, so its exit, which waits
    # for the works of interrupted calls, has none to wait for.
    running = threading.Thread(target=orvane.tokenize, args=(LONG,))
    running.start()
    try:
        time.sleep(0.1)  # the call is placing ahead on a thread of its own
        child = os.fork()
        if child == 0:
            orvane._native.wait_for_works()
            os._exit(0)
        # A guard against a hang only: the child ends at once.
        for _ in range(600):
            ended, status = os.waitpid(child, os.WNOHANG)
            if ended:
                break
            time.sleep(0.1)
        else:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            pytest.fail("the child waits for its parent's works")
        assert os.waitstatus_to_exitcode(status) == 0
    finally:
        running.join()



# The first step's name, as the front end gives it.
SCANNER_STEP = orvane.steps(b"")[0][0]

# Calls that take signals from their first batch on, on a text read in the
# caller's thread: the lexer's pieces among them.
TAKING = {
    "tokenize": lambda text: orvane._native.tokenize(text),
    "parse": lambda text: orvane._native.parse(text),
    "report": lambda text: orvane._native.report(text, False),
    "the lexer's pieces": lambda text: orvane._native.pieces(text, False),
    # One token after the scanner: its objects, fewer than a batch, take no
    # signal, so only the making of the steps can.
    "the steps through the scanner": lambda text: orvane.steps(b"a " * (len(text) // 2),
                                                              through=SCANNER_STEP),
}


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
@pytest.mark.parametrize("call", TAKING.values(), ids=TAKING.keys())
def test_a_signal_sent_while_a_call_lets_go_of_the_gil_is_raised_by_the_call(call):
    # The signal is sent by a thread that runs only once the call lets go of
    # the GIL, as no thread is asked to let go of it meanwhile; whether the
    # call raised it or the code after it is told by the profiler's event.
    ready = threading.Event()

    def send():
        ready.wait()
        os.kill(os.getpid(), signal.SIGINT)

    events = []

    class Interrupted(Exception):
        """Raised as Ctrl-C raises KeyboardInterrupt, which would end the session."""

    def interrupted(*_):
        events.append("signal")
        raise Interrupted

    def profile(frame, event, function):
        if event in ("c_return", "c_exception") and function.__module__ == "orvane._native":
            events.append(event)

    gc.collect()  # no finalizer left to run inside the call and take the signal
    sender = threading.Thread(target=send)
    sender.start()
    previous = signal.signal(signal.SIGINT, interrupted)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    sys.setprofile(profile)
    try:
        with pytest.raises(Interrupted):
            ready.set()
            call(LONG[:1 << 19])
    finally:
        sys.setprofile(None)
        sys.setswitchinterval(interval)
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert events == ["signal", "c_exception"]
