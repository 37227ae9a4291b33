"""Debian's Chromium, headless, driven through the DevTools protocol over a pipe (no network
port at all): loads a page, waits for its load event (all its images fetched or failed), and
evaluates an expression in it. Every wait is bounded, and the browser is killed on every
path."""

from __future__ import annotations

import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

from media_support import foreign_tool_env

# The flags a root user in a container needs; no GPU, no sandbox.
CHROMIUM_FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--no-default-browser-check", "--remote-debugging-pipe")


def chromium_path() -> str | None:
    return shutil.which("chromium")


class BrowserError(RuntimeError):
    pass


class HeadlessChromium:
    """The protocol's pipe transport: the browser reads commands from its fd 3 and writes
    replies and events to its fd 4, each message JSON ending in a NUL byte."""

    def __init__(self, timeout: float = 60.0):
        self._deadline = time.monotonic() + timeout
        self._profile = tempfile.TemporaryDirectory(prefix="tarnvel-chromium-")
        command_read, self._command_write = os.pipe()
        self._reply_read, reply_write = os.pipe()

        def wire_pipes():
            # Moved out of the way first: either end may itself be fd 3 or 4.
            commands = fcntl.fcntl(command_read, fcntl.F_DUPFD, 10)
            replies = fcntl.fcntl(reply_write, fcntl.F_DUPFD, 10)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self._process = subprocess.Popen(
            [chromium_path(), *CHROMIUM_FLAGS, f"--user-data-dir={self._profile.name}",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            # Every other descriptor of ours is close-on-exec; 3 and 4 are made inheritable.
            preexec_fn=wire_pipes, close_fds=False,
            # Not ours: the sanitizer stage's preloaded runtimes would break it.
            env=foreign_tool_env())
        os.close(command_read)
        os.close(reply_write)
        self._buffer = b""
        self._next_id = 0
        self._events: list[dict] = []

    def close(self):
        try:
            self.send("Browser.close")
        except (BrowserError, OSError):
            pass
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        os.close(self._command_write)
        os.close(self._reply_read)
        self._profile.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._process.poll() is None and exc[0] is not None:
            self._process.kill()
        self.close()

    def _message(self) -> dict:
        while b"\0" not in self._buffer:
            left = self._deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("the browser did not answer in time")
            ready, _, _ = select.select([self._reply_read], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._reply_read, 1 << 16)
            if not chunk:
                raise BrowserError("the browser closed its pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method: str, session: str | None = None, **params) -> dict:
        self._next_id += 1
        command = {"id": self._next_id, "method": method, "params": params}
        if session is not None:
            command["sessionId"] = session
        os.write(self._command_write, json.dumps(command).encode() + b"\0")
        while True:
            message = self._message()
            if message.get("id") == self._next_id:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error']}")
                return message.get("result", {})
            self._events.append(message)

    def wait_for_event(self, method: str, session: str) -> dict:
        while True:
            for i, event in enumerate(self._events):
                if event.get("method") == method and event.get("sessionId") == session:
                    return self._events.pop(i)
            self._events.append(self._message())

    def evaluate_after_load(self, url: str, expression: str):
        """Opens `url` in a new tab, waits for its load event and returns the value of
        `expression` evaluated in the page."""
        target = self.send("Target.createTarget", url="about:blank")["targetId"]
        session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.send("Page.enable", session)
        self.send("Page.navigate", session, url=url)
        self.wait_for_event("Page.loadEventFired", session)
        result = self.send("Runtime.evaluate", session, expression=expression,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise BrowserError(f"the expression failed: {result['exceptionDetails']}")
        return result["result"]["value"]
