#!/usr/bin/env python3
"""A person at a terminal works with the coding agent of the static tarmun, every key typed
into a tmux session, against the scripted model server on loopback (the OpenAI-compatible
endpoint): host mode with a fresh state directory, the login (root) at the console, a file made with
the shell, then `brol` and a task in which the model reads the file, edits it (approved at the
question), runs a command line (approved too), runs one in the sandbox (a throwaway container
of a busybox image, asked nothing) and answers; a second task whose reply never
comes, stopped with Ctrl-C; a third whose command line still runs after that; a fourth
stopped with Ctrl-C again (status 130). /restore 1 puts the file back as it was before the
first task, /exit leaves, and the shell reads on. The server's log shows what the agent sent."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boot_e2e  # noqa: E402
from editor_tmux import Tmux, lines  # noqa: E402

PASSWORD = "brol-tmux-secret"
HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(delta, finish=None):
    return {"id": "chatcmpl-1", "object": "chat.completion.chunk",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


def usage(prompt, completion):
    return {"id": "chatcmpl-1", "object": "chat.completion.chunk", "choices": [],
            "usage": {"prompt_tokens": prompt, "completion_tokens": completion,
                      "total_tokens": prompt + completion,
                      "prompt_tokens_details": {"cached_tokens": 0}}}


def tool_reply(call_id, name, args):
    return {"protocol": "openai", "events": [
        chunk({"role": "assistant", "tool_calls": [
            {"index": 0, "id": call_id, "type": "function",
             "function": {"name": name, "arguments": json.dumps(args)}}]}),
        chunk({}, "tool_calls"), usage(120, 12), "data: [DONE]"]}


def text_reply(text, **extra):
    reply = {"protocol": "openai", "events": [
        chunk({"role": "assistant", "content": text}), chunk({}, "stop"), usage(150, 5),
        "data: [DONE]"]}
    reply.update(extra)
    return reply


SCRIPT = {"replies": [
    tool_reply("call_1", "read_file", {"path": "notes.txt"}),
    tool_reply("call_2", "edit_file",
               {"path": "notes.txt", "old_string": "helo", "new_string": "hello"}),
    tool_reply("call_3", "run_command", {"command": "echo ran > ran.txt"}),
    tool_reply("call_s", "run_in_sandbox", {"command": "echo sandboxed; exit 3"}),
    text_reply("Fixed the greeting."),
    # The reply to the second task waits a minute before its first event: Ctrl-C comes first.
    text_reply("too late", delays_ms={"0": 60000}),
    # After the interrupt the session's command lines still run.
    tool_reply("call_4", "run_command", {"command": "echo again > again.txt"}),
    text_reply("Wrote it again."),
    # And a second Ctrl-C stops a request as the first did.
    text_reply("too late again", delays_ms={"0": 60000}),
]}


def make_store(work):
    """A container store holding busybox:latest as a pull leaves it: busybox and a few of its
    applets; the sandbox's default image."""
    image = os.path.join(work, "containers", "images", "busybox", "latest")
    os.makedirs(os.path.join(image, "bin"))
    os.makedirs(os.path.join(image, "proc"))
    shutil.copy("/bin/busybox", os.path.join(image, "bin", "busybox"))
    for applet in ("sh", "echo", "cat", "true"):
        os.symlink("busybox", os.path.join(image, "bin", applet))
    return os.path.join(work, "containers")


def start_server(work):
    script = os.path.join(work, "script.json")
    with open(script, "w") as f:
        json.dump(SCRIPT, f)
    port_file = os.path.join(work, "port")
    log = os.path.join(work, "requests.jsonl")
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(HERE, "model_server.py"), "--script", script,
         "--port-file", port_file, "--log", log])
    end = time.monotonic() + 30
    while not os.path.exists(port_file):
        if server.poll() is not None or time.monotonic() > end:
            raise RuntimeError("the model server did not start")
        time.sleep(0.05)
    with open(port_file) as f:
        return server, int(f.read().strip()), log


def after(screen, typed):
    """The lines below the last prompt line that shows `typed`."""
    shown = lines(screen.rstrip())
    at = [i for i, l in enumerate(shown) if l.endswith("\u203a " + typed)]
    return "\n".join(shown[at[-1] + 1:]) if at else ""


def agent_prompt(screen, typed=None):
    """True when the agent's prompt waits on the last line, below the line typed `typed`."""
    shown = lines(screen.rstrip())
    if not shown or not shown[-1].endswith("you [agent] \u203a"):
        return False
    return typed is None or any(l.endswith("\u203a " + typed) for l in shown[:-1])


def main(binary):
    if not os.path.exists("/bin/busybox"):
        print("brol_tmux: busybox-static is not installed")
        return 77
    if shutil.which("tmux") is None:
        print("brol_tmux: tmux is not installed")
        return 77
    try:
        import jsonschema  # noqa: F401  (the model server checks every request with it)
    except ImportError:
        print("brol_tmux: python3-jsonschema is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="brol_tmux.", dir="/var/tmp")
    t = None
    server = None
    try:
        server, port, log = start_server(work)
        env = boot_e2e.base_env(os.path.join(work, "state"))
        # root: the sandbox's containers are made for root or the machine's owner only.
        env["ZELKO_ROOT_PASSWORD"] = PASSWORD
        env["TMPDIR"] = work
        env["ZELKO_CONTAINER_STORE"] = make_store(work)
        env["ZELKO_SANDBOX_IMAGE"] = "busybox:latest"
        env.pop("ZELKO_CONTAINER_NETNS", None)
        for name in ("BROL_BASE_URL", "BROL_MODEL", "BROL_API_KEY", "DEZARU_API_KEY"):
            env.pop(name, None)
        t = Tmux(work, [binary], env)
        t.wait("Select ", "the boot menu")
        t.type("2")
        t.wait("login: ", "the login")
        t.type("root")
        t.wait("password: ", "the password prompt")
        t.type(PASSWORD)
        t.wait("Logged in as root", "the login to succeed")
        at_prompt = lambda s: lines(s.rstrip())[-1].endswith(("$", "#"))  # noqa: E731
        t.wait(at_prompt, "the prompt")
        t.type("clear")
        t.type("echo helo world > notes.txt")
        t.type("export BROL_BASE_URL=http://127.0.0.1:%d/v1" % port)
        t.type("export BROL_MODEL=scripted")
        t.type("brol")
        t.wait("Brol \u2014 scripted @ http://127.0.0.1:%d/v1 \u2014 /help for commands" % port,
               "the agent's banner")
        t.wait(agent_prompt, "the agent's prompt")

        # The first task: read, edit (asks), run a command line (asks), answer.
        t.type("fix the greeting in notes.txt")
        t.wait("\u23fa read_file notes.txt", "the read_file line")
        s = t.wait(lambda s: lines(s.rstrip())[-1].endswith("allow? [y/N/a=always]"),
                   "the question for the edit")
        if "\u26a0 edit_file notes.txt" not in s:
            t.fail("the question does not name the edit")
        t.type("y")
        t.wait("\u26a0 run_command echo ran > ran.txt", "the question for the command line")
        t.wait(lambda s: lines(s.rstrip())[-1].endswith("allow? [y/N/a=always]"),
               "the second question")
        t.type("y")
        # The sandbox run asks nothing.
        t.wait("\u23fa run_in_sandbox", "the sandbox line")
        s = t.wait("Fixed the greeting.", "the model's answer")
        s = t.wait("1 file(s) changed \u2014 /review to inspect, /restore 1 to undo",
                   "the changed-files line")
        t.wait(agent_prompt, "the prompt after the first task")

        # The second task's reply never comes: Ctrl-C stops it and keeps the conversation.
        t.type("wait for the slow reply")
        t.wait("thinking", "the spinner")
        subprocess.run(t.base + ["send-keys", "-t", "ed", "C-c"], check=True)
        t.wait("\u25a0 stopped \u2014 the conversation is kept; say what to do next",
               "the stopped line")
        t.wait(agent_prompt, "the prompt after the interrupt")

        # The next task continues the session, and its command line runs.
        t.type("write again")
        t.wait("\u26a0 run_command echo again > again.txt", "the question for the third task")
        t.wait(lambda s: lines(s.rstrip())[-1].endswith("allow? [y/N/a=always]"),
               "the third question")
        t.type("y")
        t.wait("Wrote it again.", "the third answer")
        t.wait(agent_prompt, "the prompt after the third task")
        t.type("and wait once more")
        t.wait(lambda s: "thinking" in after(s, "and wait once more"), "the spinner again")
        subprocess.run(t.base + ["send-keys", "-t", "ed", "C-c"], check=True)
        t.wait(lambda s: "\u25a0 stopped" in after(s, "and wait once more"),
               "the second stopped line")
        t.wait(lambda s: agent_prompt(s, "and wait once more"), "the prompt after it")

        # Back to before the first task, then out of the agent.
        t.type("/restore 1")
        t.wait(lambda s: agent_prompt(s, "/restore 1"), "the prompt after /restore")
        t.type("/exit")
        t.wait(at_prompt, "the shell's prompt after /exit")
        t.type("echo status=$?")
        t.wait("status=130", "the interrupted request's status")
        t.type("cat notes.txt")
        s = t.wait(lambda s: "helo world" in lines(s) or "hello world" in lines(s),
                   "the file's text")
        if "helo world" not in lines(s):
            t.fail("/restore 1 did not put the file back")
        t.type("cat ran.txt again.txt")
        t.wait(lambda s: "ran" in lines(s) and "again" in lines(s), "the command lines' files")
        t.type("exit")
        t.wait("Select ", "the boot menu after the shell")

        with open(log) as f:
            requests = [json.loads(l) for l in f if l.strip()]
        refused = [r for r in requests if r.get("error")]
        if refused:
            sys.stderr.write("the server refused requests: %s\n" % refused)
            return 1
        # The two stopped requests are logged only when their replies end, a minute on.
        if len(requests) < 7:
            sys.stderr.write("the agent's answered requests are %d, not 7\n" % len(requests))
            return 1
        second = json.dumps(requests[1]["body"]["messages"])
        if "helo world" not in second:
            sys.stderr.write("the read_file result did not reach the model: %s\n" % second)
            return 1
        # The sandbox's output and status reached the model, unless this machine cannot run
        # containers at all (no root, namespaces or overlay).
        sandboxed = json.dumps(requests[4]["body"]["messages"][-1])
        if "sandbox start: " in sandboxed and os.geteuid() != 0:
            print("brol_tmux: no containers here: %s" % sandboxed)
        elif "sandboxed" not in sandboxed or "exit status 3" not in sandboxed:
            sys.stderr.write("the sandbox run's result did not reach the model: %s\n" %
                             sandboxed)
            return 1
        return 0
    finally:
        if t is not None:
            t.close()
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
