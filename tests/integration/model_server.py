#!/usr/bin/env python3
"""A scripted model server on loopback for the model client's tests.

It speaks two protocols over HTTP/1.1 and plays one scripted reply per request, in order:

  POST /v1/messages               the Messages API: a JSON request, server-sent events back
                                  ("event: <type>" and "data: <json>" lines, a blank line after
                                  each event)
  POST <any prefix>/chat/completions
                                  the OpenAI-compatible API: a JSON request, "data: <json>"
                                  chunks back, normally ending with "data: [DONE]"

Start:

  model_server.py --script S.json --port-file P [--log L.jsonl]
  model_server.py --echo TEXT --port-file P [--log L.jsonl]

It binds 127.0.0.1 on a free port, writes the port number (and a line feed) to P once it
accepts connections (through a temporary name and a rename, so that a reader waiting for P
never sees half of it), and serves until it gets SIGTERM or SIGINT. Requests are served on
a thread each; script entries go to requests in the order they arrive. Nothing leaves the
machine. A C++ test or benchmark can use src/apps/dezaru/model_server_testing.h, which
starts it, reads its log and builds script entries.

Checking and logging
--------------------
Every request body is decoded with json and checked with jsonschema against the schema of its
protocol (MESSAGES_SCHEMA, OPENAI_SCHEMA below), and its headers are checked:

  Messages API:  x-api-key present and not empty; dezaru-version "2023-06-01"; content-type
                 "application/json"; accept "text/event-stream"; dezaru-beta exactly
                 "server-side-fallback-2026-07-01,thinking-display-updates-2026-08-18,
                 compact-2026-01-12" (no blanks) when the body carries "context_management"
                 (the agent's request) and absent otherwise (the one-shot chat's request).
                 Messages must start with a user message, and no two user messages may
                 follow each other.
  OpenAI:        content-type "application/json"; accept "text/event-stream"; authorization,
                 when present, "Bearer " and a non-empty token.

A request that fails a check gets status 400 with {"error": {"type": "invalid_request_error",
"message": why}} and does not use up a scripted reply. When the script is used up the server
answers 500 with {"error": {"type": "script_exhausted", ...}}.

With --log, every request is appended to L as one JSON line:

  {"n": request number from 0, "path": ..., "headers": {lower-case name: value},
   "body": the decoded body (or the raw text when it is not JSON),
   "reply": index of the script entry played (absent when none),
   "error": why the request was refused (absent when it passed),
   "received_ns": CLOCK_MONOTONIC nanoseconds once the body was read,
   "sent_ns": [CLOCK_MONOTONIC nanoseconds at which each event was written]}

Key headers (x-api-key, authorization) are never logged: their value becomes {"present":
true, "length": N}. The line is written just before the reply's last write (the body of an
error reply, the last event), so once a client's request has returned its log line is there
(the server flushes after each line).

Script
------
S.json is {"replies": [entry, ...]} (or the bare list). An entry:

  {"protocol": "messages" | "openai",   which endpoint it answers; a request on the other
                                        endpoint is refused with 400 and the entry is kept
   "status": 200,                       the HTTP status (default 200)
   "body": "..." or {...},              for a status other than 200: the response body (a JSON
                                        value is encoded; text is sent as it is)
   "content_type": "...",               optional, the response's content type
   "events": [event, ...],              for status 200: the stream
   "delay_ms": 0,                       pause before every event
   "delays_ms": {"3": 250},             pause before the event at that index (adds to delay_ms)
   "cut": {"after": N, "partial": "data: {\\"type\\": \\"content_"}
                                        after N events, write the partial text and close the
                                        connection without ending the chunked body
   "stamp": true}                       add "sent_ns" (CLOCK_MONOTONIC, nanoseconds, as
                                        python's time.monotonic_ns) to every JSON event, just
                                        before it is written

An event is either a JSON object, written as one event (Messages: "event: <its type>" then
"data: <json>"; OpenAI: "data: <json>"), or a text, written as that raw line (for malformed
cases and for "data: [DONE]"). Every event is sent as its own HTTP chunk and flushed.

Ready-made scripts are in testdata/model/ beside this file.

Echo mode
---------
--echo TEXT answers every request, on either endpoint, with TEXT streamed as three text
pieces and an ordinary end of turn ("end_turn" / "stop"), with small usage counts; the
requests are still checked and logged.
"""
import argparse
import http.server
import json
import os
import signal
import socketserver
import sys
import threading
import time

import jsonschema

BETA = "server-side-fallback-2026-07-01,thinking-display-updates-2026-08-18,compact-2026-01-12"
SECRET_HEADERS = ("x-api-key", "authorization")

_CONTENT_BLOCK = {
    "type": "object",
    "required": ["type"],
    "properties": {"type": {"type": "string", "minLength": 1}},
    "allOf": [
        {
            "if": {"properties": {"type": {"const": "text"}}},
            "then": {
                "required": ["text"],
                "properties": {"text": {"type": "string"}},
            },
        },
        {
            "if": {"properties": {"type": {"const": "tool_result"}}},
            "then": {
                "required": ["tool_use_id", "content"],
                "properties": {
                    "type": {"const": "tool_result"},
                    "tool_use_id": {"type": "string", "minLength": 1},
                    "content": {"type": "string"},
                    "is_error": {"const": True},
                },
                "additionalProperties": False,
            },
        },
        {
            "if": {"properties": {"type": {"const": "tool_use"}}},
            "then": {
                "required": ["id", "name", "input"],
                "properties": {
                    "id": {"type": "string"},
                    "name": {"type": "string"},
                    "input": {"type": "object"},
                },
            },
        },
    ],
}

# The Messages API request: the agent's (with tools, caching, fallbacks and context editing)
# and the one-shot chat's (plain string contents) both fit it.
MESSAGES_SCHEMA = {
    "type": "object",
    "required": ["model", "max_tokens", "stream", "messages"],
    "additionalProperties": False,
    "properties": {
        "model": {"type": "string", "minLength": 1},
        "max_tokens": {"type": "integer", "minimum": 1},
        "stream": {"const": True},
        "system": {"type": "string", "minLength": 1},
        "thinking": {
            "type": "object",
            "required": ["type"],
            "additionalProperties": False,
            "properties": {
                "type": {"const": "adaptive"},
                "display": {"type": "string", "minLength": 1},
            },
        },
        "output_config": {
            "type": "object",
            "required": ["effort"],
            "additionalProperties": False,
            "properties": {"effort": {"enum": ["low", "medium", "high"]}},
        },
        "cache_control": {
            "type": "object",
            "required": ["type"],
            "additionalProperties": False,
            "properties": {"type": {"const": "ephemeral"}},
        },
        "fallbacks": {"type": "string"},
        "context_management": {
            "type": "object",
            "required": ["edits"],
            "additionalProperties": False,
            "properties": {
                "edits": {
                    "type": "array",
                    "items": {
                        "type": "object",
                        "required": ["type"],
                        "properties": {"type": {"type": "string"}},
                    },
                }
            },
        },
        "tools": {
            "type": "array",
            "minItems": 1,
            "items": {
                "type": "object",
                "required": ["name", "description", "input_schema"],
                "additionalProperties": False,
                "properties": {
                    "name": {"type": "string", "minLength": 1},
                    "description": {"type": "string"},
                    "input_schema": {
                        "type": "object",
                        "required": ["type"],
                        "properties": {"type": {"const": "object"}},
                    },
                    "eager_input_streaming": {"type": "boolean"},
                },
            },
        },
        "messages": {
            "type": "array",
            "minItems": 1,
            "items": {
                "type": "object",
                "required": ["role", "content"],
                "additionalProperties": False,
                "properties": {
                    "role": {"enum": ["user", "assistant"]},
                    # A text, or a list of blocks ("minItems" and "items" apply to lists only).
                    "content": {"type": ["string", "array"], "minItems": 1,
                                "items": _CONTENT_BLOCK},
                },
            },
        },
    },
}

_OA_TOOL_CALL = {
    "type": "object",
    "required": ["id", "type", "function"],
    "additionalProperties": False,
    "properties": {
        "id": {"type": "string", "minLength": 1},
        "type": {"const": "function"},
        "function": {
            "type": "object",
            "required": ["name", "arguments"],
            "additionalProperties": False,
            "properties": {"name": {"type": "string"}, "arguments": {"type": "string"}},
        },
    },
}

# The OpenAI-compatible chat-completions request.
OPENAI_SCHEMA = {
    "type": "object",
    "required": ["model", "stream", "stream_options", "messages"],
    "additionalProperties": False,
    "properties": {
        "model": {"type": "string", "minLength": 1},
        "stream": {"const": True},
        "stream_options": {
            "type": "object",
            "required": ["include_usage"],
            "additionalProperties": False,
            "properties": {"include_usage": {"const": True}},
        },
        "tools": {
            "type": "array",
            "minItems": 1,
            "items": {
                "type": "object",
                "required": ["type", "function"],
                "additionalProperties": False,
                "properties": {
                    "type": {"const": "function"},
                    "function": {
                        "type": "object",
                        "required": ["name", "description", "parameters"],
                        "additionalProperties": False,
                        "properties": {
                            "name": {"type": "string", "minLength": 1},
                            "description": {"type": "string"},
                            "parameters": {"type": "object"},
                        },
                    },
                },
            },
        },
        "messages": {
            "type": "array",
            "minItems": 1,
            "items": {
                "type": "object",
                "required": ["role", "content"],
                "additionalProperties": False,
                "properties": {
                    "role": {"enum": ["system", "user", "assistant", "tool"]},
                    "content": {"type": ["string", "null"]},
                    "tool_calls": {"type": "array", "minItems": 1, "items": _OA_TOOL_CALL},
                    "tool_call_id": {"type": "string", "minLength": 1},
                },
                "allOf": [
                    {
                        "if": {"properties": {"role": {"const": "tool"}}},
                        "then": {
                            "required": ["tool_call_id"],
                            "properties": {"content": {"type": "string"}},
                        },
                    },
                    {
                        "if": {"properties": {"role": {"enum": ["system", "user"]}}},
                        "then": {
                            "properties": {"content": {"type": "string"}},
                            "not": {"anyOf": [{"required": ["tool_calls"]},
                                              {"required": ["tool_call_id"]}]},
                        },
                    },
                ],
            },
        },
    },
}


def _check_schema(body, schema):
    """The first schema error's description, or None."""
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(body), key=lambda e: list(e.absolute_path))
    if not errors:
        return None
    e = errors[0]
    where = "/".join(str(p) for p in e.absolute_path) or "(body)"
    return "schema: %s: %s" % (where, e.message)


def check_messages(headers, body):
    if not headers.get("x-api-key"):
        return "header x-api-key missing or empty"
    for name, want in (("dezaru-version", "2023-06-01"), ("content-type", "application/json"),
                       ("accept", "text/event-stream")):
        if headers.get(name) != want:
            return "header %s is %r, want %r" % (name, headers.get(name), want)
    why = _check_schema(body, MESSAGES_SCHEMA)
    if why:
        return why
    beta = headers.get("dezaru-beta")
    if "context_management" in body:
        if beta != BETA:
            return "header dezaru-beta is %r, want %r" % (beta, BETA)
    elif beta is not None:
        return "header dezaru-beta is %r on a request without context_management" % beta
    # The API joins consecutive assistant messages (a paused turn goes on in the next one),
    # but the client never sends two user messages in a row: its text joins the tool results.
    msgs = body["messages"]
    if msgs[0]["role"] != "user":
        return "messages/0 has role %r, want 'user'" % msgs[0]["role"]
    for i in range(1, len(msgs)):
        if msgs[i]["role"] == "user" and msgs[i - 1]["role"] == "user":
            return "messages/%d: two user messages in a row" % i
    return None


def check_openai(headers, body):
    for name, want in (("content-type", "application/json"), ("accept", "text/event-stream")):
        if headers.get(name) != want:
            return "header %s is %r, want %r" % (name, headers.get(name), want)
    auth = headers.get("authorization")
    if auth is not None and (not auth.startswith("Bearer ") or len(auth) <= len("Bearer ")):
        return "header authorization is not \"Bearer <token>\""
    return _check_schema(body, OPENAI_SCHEMA)


def echo_entry(protocol, text):
    """A reply that streams `text` in three pieces and ends the turn normally."""
    n = max(1, len(text) // 3)
    pieces = [text[:n], text[n:2 * n], text[2 * n:]]
    pieces = [p for p in pieces if p] or [""]
    if protocol == "messages":
        events = [{"type": "message_start",
                   "message": {"id": "msg_echo", "type": "message", "role": "assistant",
                               "content": [], "stop_reason": None,
                               "usage": {"input_tokens": 10, "output_tokens": 1}}},
                  {"type": "content_block_start", "index": 0,
                   "content_block": {"type": "text", "text": ""}}]
        events += [{"type": "content_block_delta", "index": 0,
                    "delta": {"type": "text_delta", "text": p}} for p in pieces]
        events += [{"type": "content_block_stop", "index": 0},
                   {"type": "message_delta", "delta": {"stop_reason": "end_turn"},
                    "usage": {"output_tokens": 3}},
                   {"type": "message_stop"}]
    else:
        events = [{"choices": [{"index": 0, "delta": {"role": "assistant", "content": p},
                                "finish_reason": None}]} for p in pieces]
        events += [{"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]},
                   {"choices": [], "usage": {"prompt_tokens": 10, "completion_tokens": 3}},
                   "data: [DONE]"]
    return {"protocol": protocol, "status": 200, "events": events}


class State:
    def __init__(self, replies, echo, log_path):
        self.replies = replies
        self.next = 0
        self.count = 0
        self.echo = echo
        self.lock = threading.Lock()
        self.log = open(log_path, "a", encoding="utf-8") if log_path else None

    def write_log(self, record):
        if self.log is None:
            return
        with self.lock:
            self.log.write(json.dumps(record) + "\n")
            self.log.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set in main

    def log_message(self, fmt, *args):
        pass

    def _headers_for_log(self):
        out = {}
        for name, value in self.headers.items():
            name = name.lower()
            if name in SECRET_HEADERS:
                out[name] = {"present": True, "length": len(value)}
            else:
                out[name] = value
        return out

    def _send_json(self, status, obj):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def _chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_POST(self):
        st = self.state
        with st.lock:
            n = st.count
            st.count += 1
        record = {"n": n, "path": self.path, "headers": self._headers_for_log()}
        length = int(self.headers.get("Content-Length", "0") or "0")
        raw = self.rfile.read(length) if length > 0 else b""
        record["received_ns"] = time.monotonic_ns()
        if self.path == "/v1/messages":
            protocol = "messages"
        elif self.path.endswith("/chat/completions"):
            protocol = "openai"
        else:
            record["body"] = raw.decode("utf-8", "replace")
            record["error"] = "unknown path %s" % self.path
            st.write_log(record)
            self._send_json(404, {"error": {"type": "not_found_error",
                                            "message": record["error"]}})
            return
        headers = {k.lower(): v for k, v in self.headers.items()}
        try:
            body = json.loads(raw.decode("utf-8"))
            record["body"] = body
            check = check_messages if protocol == "messages" else check_openai
            why = check(headers, body)
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            record["body"] = raw.decode("utf-8", "replace")
            why = "body is not JSON: %s" % e
        if why is None and not isinstance(body, dict):
            why = "body is not a JSON object"
        entry = None
        if why is None:
            with st.lock:
                if st.echo is not None:
                    entry = echo_entry(protocol, st.echo)
                elif st.next < len(st.replies):
                    entry = st.replies[st.next]
                    if entry.get("protocol", "messages") != protocol:
                        why = "script entry %d is for %s, the request came on %s" % (
                            st.next, entry.get("protocol", "messages"), protocol)
                        entry = None
                    else:
                        record["reply"] = st.next
                        st.next += 1
        if why is not None:
            record["error"] = why
            st.write_log(record)
            self._send_json(400, {"error": {"type": "invalid_request_error", "message": why}})
            return
        if entry is None:
            record["error"] = "script exhausted"
            st.write_log(record)
            self._send_json(500, {"error": {"type": "script_exhausted",
                                            "message": "no scripted reply left"}})
            return
        sent = []
        record["sent_ns"] = sent
        logged = []

        def log_once():
            if not logged:
                logged.append(True)
                st.write_log(record)

        try:
            self._play(entry, protocol, sent, log_once)
        except (BrokenPipeError, ConnectionResetError) as e:
            record["client_gone"] = str(e)
        log_once()

    def _play(self, entry, protocol, sent, log_once):
        """Plays one scripted reply. log_once() is called before the last write that lets the
        client finish (the body of an error reply, the last event, the end of the stream), so
        that a client whose request has returned always finds its request in the log."""
        status = entry.get("status", 200)
        if status != 200:
            body = entry.get("body", "")
            data = (body if isinstance(body, str) else json.dumps(body)).encode()
            ctype = entry.get("content_type") or (
                "text/plain" if isinstance(body, str) else "application/json")
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            log_once()
            self.wfile.write(data)
            self.wfile.flush()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        events = entry.get("events", [])
        delay = entry.get("delay_ms", 0)
        delays = {int(k): v for k, v in entry.get("delays_ms", {}).items()}
        cut = entry.get("cut")
        stamp = entry.get("stamp", False)
        last = len(events) if cut is None else min(len(events), cut.get("after", 0))
        for i, ev in enumerate(events):
            if i >= last:
                break
            pause = delay + delays.get(i, 0)
            if pause:
                time.sleep(pause / 1000.0)
            if isinstance(ev, str):
                data = (ev + "\n").encode()
                now = time.monotonic_ns()
            else:
                if stamp:
                    ev = dict(ev)
                now = time.monotonic_ns()
                if stamp:
                    ev["sent_ns"] = now
                text = json.dumps(ev)
                if protocol == "messages":
                    data = ("event: %s\ndata: %s\n\n" % (ev.get("type", ""), text)).encode()
                else:
                    data = ("data: %s\n\n" % text).encode()
            if i == last - 1:
                sent.append(now)
                log_once()
                self._chunk(data)
            else:
                self._chunk(data)
                sent.append(now)
        log_once()
        if cut is not None:
            partial = cut.get("partial", "")
            if partial:
                self._chunk(partial.encode())
            self.close_connection = True
            self.wfile.flush()
            self.connection.shutdown(2)
            return
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description="scripted model server (see the docstring)")
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--script", help="JSON script of replies")
    src.add_argument("--echo", help="answer every request with this text")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log")
    args = ap.parse_args()
    replies = []
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
        replies = script["replies"] if isinstance(script, dict) else script
    Handler.state = State(replies, args.echo, args.log)
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("%d\n" % port)
    os.rename(tmp, args.port_file)
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
