"""Runs on several threads at once. No run waits for another: a source that stops sending holds
up only its own call, and a call made from a progress callback of another runs at once. The
results are those of lone calls. A process forked while other threads are in the middle of a
run works in the child: a child made by os.fork() and the workers of a multiprocessing pool.

Each scenario runs in an interpreter of its own, with a timeout: a call that waits on another
fails its scenario instead of hanging the suite."""

import pytest

from reliability_support import ffmpeg, run_python, two_scenes, under_sanitizer

# Long enough for the slowest scenario (seven decodes of three minutes of MPEG-2 at full size,
# about 30 s here) to pass where it works and fail where a call hangs; the sanitizers make every
# decode several times slower.
SCENARIO_TIMEOUT = 600 if under_sanitizer() else 90

# A local HTTP source that sends the first eighth of the clip and then nothing until told, and
# the helpers the scenarios share.
STALLING_SOURCE = """
import http.server, sys, threading, time
import tarnvel, tarnvel_rs

clip = sys.argv[1]
data = open(clip, "rb").read()
release = threading.Event()

class Stalling(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 8])
        self.wfile.flush()
        release.wait(60)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stalling)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/clip.mp4"

def in_thread(function, *args):
    box = {}
    def run():
        try:
            box["value"] = function(*args)
        except Exception as error:
            box["value"] = type(error).__name__
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, box
"""

LOCAL_CALLS_BESIDE_A_STALLED_ONE = STALLING_SOURCE + """
expected = tarnvel_rs.detect_frames(clip)
stalled, _ = in_thread(tarnvel_rs.detect_frames, url)
time.sleep(0.5)
local, box = in_thread(lambda: [tarnvel_rs.detect_frames(clip) for _ in range(3)])
local.join(10)
print("local calls returned", not local.is_alive())
print("local results right", box.get("value") == [expected] * 3)
print("stalled call still waiting", stalled.is_alive())
release.set()
stalled.join(30)
print("stalled call returned", not stalled.is_alive())
"""

A_CALL_FROM_A_PROGRESS_CALLBACK = STALLING_SOURCE + """
expected = tarnvel.detect(clip).cut_frames
inner = {}
def progress(done, total):
    if done == 1 and not inner:
        thread, box = in_thread(lambda: tarnvel.detect(clip).cut_frames)
        thread.join(10)
        inner["value"] = box.get("value", "still waiting")
outer = tarnvel.detect(clip, progress=progress).cut_frames
print("inner call", inner.get("value") == expected, inner.get("value"))
print("outer call", outer == expected)
"""


def scenario_lines(code, *args):
    child = run_python(code, args=args, timeout=SCENARIO_TIMEOUT)
    assert child.returncode == 0, child.stderr[-3000:]
    return child.stdout.splitlines()


def test_a_stalled_source_holds_up_only_its_own_call(media):
    assert scenario_lines(LOCAL_CALLS_BESIDE_A_STALLED_ONE, media["good"]) == [
        "local calls returned True",
        "local results right True",
        "stalled call still waiting True",
        "stalled call returned True",
    ]


def test_a_progress_callback_gets_the_result_of_a_call_it_hands_to_another_thread(media):
    lines = scenario_lines(A_CALL_FROM_A_PROGRESS_CALLBACK, media["good"])
    assert lines[0].startswith("inner call True"), lines
    assert lines[1] == "outer call True", lines


# A thread is in the middle of a long run (the worker pool and the decoder's threads at work)
# while the main thread forks: the child's own calls give the lone results.
FORK_BESIDE_A_RUNNING_CALL = """
import multiprocessing, os, sys, threading, time, warnings
import tarnvel, tarnvel_rs

warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
clip = sys.argv[1]
expected = tarnvel_rs.detect_frames(clip, True)
long_source = "concat:" + "|".join([sys.argv[2]] * 3)
long_expected = tarnvel.detect(long_source, native_res=True).cut_frames

def lone(path):
    return tarnvel_rs.detect_frames(path, True), tarnvel.detect(path).cut_frames

def wait_for_child(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"

def with_a_running_call(action):
    box = {}
    running = threading.Event()
    def progress(done, total):
        if done >= 20:
            running.set()
    def long_call():
        box["long"] = tarnvel.detect(long_source, native_res=True, progress=progress).cut_frames
    thread = threading.Thread(target=long_call)
    thread.start()
    running.wait(60)
    mid_run = thread.is_alive()
    outcome = action()
    thread.join(120)
    return mid_run, outcome, box.get("long") == long_expected

def forked_child():
    pid = os.fork()
    if pid == 0:
        right = lone(clip) == (expected, tarnvel.detect(clip).cut_frames)
        os._exit(0 if right else 3)
    return wait_for_child(pid, 60)

def fork_pool():
    with multiprocessing.get_context("fork").Pool(2) as pool:
        return pool.map_async(lone, [clip] * 4).get(60) == [lone(clip)] * 4

for name, action in (("os.fork", forked_child), ("fork pool", fork_pool)):
    for round in range(3):
        print(name, *with_a_running_call(action))
"""


@pytest.fixture(scope="module")
def long_ts(tmp_path_factory):
    """A minute of 320x240 MPEG-2: a run of it lasts long enough to fork beside."""
    path = tmp_path_factory.mktemp("long") / "long.ts"
    ffmpeg("-filter_complex", two_scenes("320x240", 30), "-c:v", "mpeg2video", "-q:v", "8",
           str(path))
    return path


def test_a_child_forked_while_another_thread_runs_a_call_works(media, long_ts):
    lines = scenario_lines(FORK_BESIDE_A_RUNNING_CALL, media["native"], long_ts)
    # "mid-run, the child's outcome, the running call's result right"
    assert lines == ["os.fork True 0 True"] * 3 + ["fork pool True True True"] * 3


# The main thread is in the middle of a call, which has made a pipe of its own the interpreter's
# wakeup descriptor (Ctrl-C reaches a run that waits off the main thread through it), while
# another thread forks: the child, where that call does not exist, has the descriptor it had
# before the call back.
FORK_BESIDE_A_MAIN_THREAD_CALL = """
import os, signal, sys, threading, warnings
import tarnvel, tarnvel_rs

warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
long_source = "concat:" + "|".join([sys.argv[1]] * 3)
running = threading.Event()
statuses = []

def fork_when_running():
    running.wait(60)
    pid = os.fork()
    if pid == 0:
        os._exit(0 if signal.set_wakeup_fd(-1) == -1 else 3)
    statuses.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))

def progress(done, total):
    if done >= 20:
        running.set()

forker = threading.Thread(target=fork_when_running)
forker.start()
tarnvel.detect(long_source, progress=progress)
forker.join(60)
print("package", statuses, signal.set_wakeup_fd(-1))
"""


def test_a_child_forked_beside_a_main_thread_call_gets_its_wakeup_descriptor_back(long_ts):
    lines = scenario_lines(FORK_BESIDE_A_MAIN_THREAD_CALL, long_ts)
    assert lines == ["package [0] -1"]
