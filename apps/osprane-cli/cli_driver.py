"""One osprane-cli process kept running and asked one request a line.

The driver the end-to-end scripts beside this file share. A script passes
the program (its first argument by default), the library (a folder, an
argument list, or None for a library in memory) and its own `check(ok,
what)`, through which answers that are not ok and unclean exits are
reported.
"""
import json
import os
import signal
import subprocess
import sys


class Driver:
    def __init__(self, args=None, cli=None, check=None, stderr=subprocess.PIPE, check_exit=False, env=None):
        if args is None:
            args = ["--memory"]
        elif isinstance(args, (str, bytes, os.PathLike)):
            args = ["--library", os.fspath(args)]
        self.cli = cli if cli is not None else sys.argv[1]
        self.check = check
        self.check_exit = check_exit
        self.proc = subprocess.Popen([self.cli] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr, env=env)
        self.next_id = 1
        self.last_id = 0

    def _report(self, ok, what):
        if self.check is not None:
            self.check(ok, what)

    def _stderr(self):
        if self.proc.stderr is None:
            return ""
        return self.proc.stderr.read().decode(errors="replace")

    # ---- requests ------------------------------------------------------------------

    def send_method(self, method, params):
        """Writes one request without reading its answer; its id."""
        rid = self.next_id
        self.next_id += 1
        self.last_id = rid
        line = json.dumps({"id": rid, "method": method, "params": params})
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return rid

    def read_reply(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("driver closed: " + self._stderr())
        return json.loads(line)

    def call_method(self, method, params):
        """Any method of the driver (engine.execute, ui.render, ...); the whole reply."""
        rid = self.send_method(method, params)
        reply = self.read_reply()
        self._report(reply.get("id") == rid, "reply id %r for request %d" % (reply.get("id"), rid))
        return reply

    def send(self, command, params=None):
        """Runs a command without waiting for its answer."""
        return self.send_method("engine.execute", {"command": command, "params": params or {}})

    def call(self, command, params=None):
        """Runs a command; the whole reply."""
        return self.call_method("engine.execute", {"command": command, "params": params or {}})

    ask = call

    def ok(self, command, params=None):
        """Runs a command that must succeed; its result."""
        reply = self.call(command, params)
        self._report(reply.get("ok") is True, "%s %s: %s" % (command, json.dumps(params), reply.get("error")))
        return reply.get("result")

    run = ok

    def ok_object(self, command, params=None):
        """Like ok, but {} in place of a missing result, so that a script
        reading fields of a failed answer reports it and goes on."""
        return self.ok(command, params) or {}

    # ---- ending --------------------------------------------------------------------

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()

    def close(self, timeout=120):
        """Closes the input and waits; the exit code (checked to be 0 when asked)."""
        self.proc.stdin.close()
        code = self.proc.wait(timeout=timeout)
        if self.check_exit:
            self._report(code == 0, "osprane-cli exits 0 (%d: %s)" % (code, self._stderr()[-2000:]))
        return code
