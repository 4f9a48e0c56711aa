#!/usr/bin/env python3
"""The sound and camera devices under QEMU (TCG) with Debian's kernel: scripts/qemu.sh with
ZELKO_QEMU_MEDIA packs the ALSA loopback card (snd-aloop) and the virtual camera (vivid) with
the modules they need, and routes the PC speaker of the emulated board into a WAV file on this
machine; its display (a virtio GPU and QEMU's virtio keyboard, mouse and tablet) is looked at
and driven through QMP.

The machine boots for the first time, the owner is made on the set-up screen (typed through
QMP) and logs in to the console shell from the boot menu, and the shell runs the sound
commands against the real devices:
- `pcmtest` plays its tone on the loopback's first playback node: the stream's status, read
  from the kernel while the tone plays, must say RUNNING with the hardware pointer moved, and
  the drain must take about as long as the tone; a negative duration is refused;
- `mictest` records from the loopback's first capture node, whose playback side nothing feeds:
  the whole recording arrives and is silent;
- `putb64` uploads a small WAV file into the file tree and `playwav` plays it to its end;
- `play` lists the tunes, sounds one tone and the chime on the PC speaker, and refuses an
  unknown tune. After the power-off the speaker's WAV file must hold the tone for about as long
  as it was asked and the chime's four notes in order, found with a Goertzel filter over
  short windows of the file.
Then the camera, the screen and the input devices:
- `cameratest` captures one frame of vivid's test pattern at 640x360, whole and not black, and
  names the error for a camera that is not there;
- `fbtest` draws on the virtio GPU's framebuffer: its gradient and then its grid must show on
  the screen (`screendump`);
- `inputdiag` counts the relative and absolute moves sent with `input-send-event` and passes;
  its raw mode prints a key typed through QMP with the keyboard's node and name.

Usage: qemu_media.py path/to/tarmun; the font's tables, by which the set-up screen is read,
are taken from its build tree (<tree>/gen). Skips, with success, where QEMU, a kernel image
or the kernel's snd-aloop, vivid or virtio-gpu module is missing. Every wait has a time-out
and the boot a deadline; QEMU is killed whatever happens."""
import base64
import glob
import math
import os
import re
import struct
import sys
import tempfile
import time
import wave

import desk
import qemu_boot as qb
import qemu_display as qd
import qmp

# The modules qemu.sh packs for the media devices and the display's GPU.
MODULES = ["sound/drivers/snd-aloop.ko", "drivers/media/test-drivers/vivid/vivid.ko",
           "drivers/gpu/drm/virtio/virtio-gpu.ko"]
PLAYBACK, CAPTURE = "/dev/snd/pcmC0D0p", "/dev/snd/pcmC0D0c"
TONE_HZ, TONE_MS = 880, 700
CHIME = [523, 659, 784, 1047]  # the chime's notes, in order
WINDOW_MS = 20  # the length of one analysis window of the speaker's file
# Frequencies between and around ours: a tone well off the one asked for is taken for one of
# these, not for ours.
OTHERS = [440, 600, 720, 960, 1150]


class Console(desk.LogReading, qb.Console):
    def fail(self, why):
        sys.stderr.write("qemu media e2e: %s; the console showed:\n%s\n" % (why, "".join(self.log)))
        self.kill()
        sys.exit(1)


def missing_prerequisite(release):
    why = qb.missing_prerequisite()
    if why:
        return why
    for m in MODULES:
        if not glob.glob("/lib/modules/%s/kernel/%s*" % (release, m)):
            return "the kernel has no module " + m
    return None


def boot(binary, kernel, work, speaker):
    """The machine with the media devices and qemu.sh's display (a virtio GPU, QEMU's virtio
    keyboard, mouse and tablet), its screen and input on a QMP socket."""
    sock = os.path.join(work, "qmp.sock")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid"),
               ZELKO_QEMU_MEDIA=speaker, ZELKO_QEMU_DISPLAY="hidden",
               ZELKO_QEMU_OPTS="-qmp unix:%s,server=on,wait=off" % sock)
    return Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env), sock


# A line of the boot log, which services write to the console at any time.
LOG_LINE = re.compile(r"^\s*\[\s*[0-9.]+\] .*\n", re.M)


def run(c, line):
    """Runs a command line at the shell prompt; gives what it printed, without the echo and
    the boot log's lines, and the seconds it took."""
    c.send(line)
    c.expect(line)
    start = time.monotonic()
    out = c.expect("$ ")
    took = time.monotonic() - start
    # What follows the last line end is the next prompt.
    out = out.replace("\r", "")
    return LOG_LINE.sub("", out[:out.rfind("\n") + 1]), took


def want(c, what, text, pattern):
    m = re.search(pattern, text)
    if not m:
        c.fail("%s: no match for /%s/ in %r" % (what, pattern, text))
    return m


def small_wav():
    """A tenth of a second of a 440 Hz sine, mono, 8 kHz, 16-bit: 800 samples."""
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000)))
                      for i in range(800))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) + b"data" + struct.pack("<I", len(frames))
    return header + frames


def sound_commands(c):
    steps = []
    out, took = run(c, "pcmtest %d 1000" % TONE_HZ)
    want(c, "pcmtest", out, r"pcmtest: %s, %dHz tone, 1000ms, 44100Hz/2ch S16_LE\n" %
         (PLAYBACK, TONE_HZ))
    want(c, "pcmtest before", out, r"pcmtest: status before queue:\nstate: PREPARED\n")
    # A second of tone is more than the card's buffer holds: the kernel starts the stream
    # itself once the buffer is full, and the start that follows finds it running.
    want(c, "pcmtest start", out, r"pcmtest: Start\(\) -> (<nil>|file descriptor in bad state)\n")
    mid = want(c, "pcmtest mid", out, r"pcmtest: status mid-playback:\nstate: RUNNING\n(?:.*\n)*?"
               r"hw_ptr\s*: (\d+)\nappl_ptr\s*: (\d+)\n")
    if int(mid.group(1)) <= 0 or int(mid.group(2)) != 44100:
        c.fail("mid-playback the hardware pointer is at %s and the application's at %s; want it "
               "moved and all 44100 frames queued" % mid.groups())
    want(c, "pcmtest end", out, r"pcmtest: done \(drained\)\n")
    if took < 0.8:
        c.fail("a tone of one second drained in %.2f s" % took)
    steps.append("pcmtest played 1 s on %s (hw_ptr %s mid-way, %.1f s)" %
                 (PLAYBACK, mid.group(1), took))

    out, _ = run(c, "pcmtest 440 -5")
    want(c, "pcmtest refusal", out, r"pcmtest: duration -5ms out of range \(0 to 60000ms\)\n")

    out, _ = run(c, "mictest 200")
    want(c, "mictest", out, r"mictest: %s, capturing 200ms \(44100Hz/2ch S16_LE\)…\n" % CAPTURE)
    want(c, "mictest level", out, r"mictest: read 35280 bytes, peak amplitude 0/32767 ")
    steps.append("mictest read 200 ms of silence from " + CAPTURE)

    wav = small_wav()
    path = "/home/%s/beep.wav" % qb.OWNER
    out, _ = run(c, "putb64 %s %s" % (path, base64.b64encode(wav).decode()))
    want(c, "putb64", out, r"putb64: %d bytes -> %s\n" % (len(wav), re.escape(path)))
    out, took = run(c, "playwav " + path)
    want(c, "playwav", out, r"playwav: %s -> %s \(8000Hz/1ch, 1600 bytes\)\nplaywav: done "
         r"\(drained\)\n" % (re.escape(path), PLAYBACK))
    steps.append("playwav played the uploaded file (%.1f s)" % took)

    out, _ = run(c, "play")
    want(c, "play list", out, r"play <tune>   tunes: \[auld buomvang chime derudaz lurrel ode\]\n")
    out, _ = run(c, "play %d %d" % (TONE_HZ, TONE_MS))
    if out.strip():
        c.fail("play printed %r for a tone" % out)
    out, _ = run(c, "play chime")
    want(c, "play chime", out, r"♪ chime\n")
    out, _ = run(c, "play nosuch")
    want(c, "play unknown", out, r'play: unknown tune "nosuch" \(try: chime, ode, lurrel\)\n')
    return steps


def camera_commands(c):
    out, _ = run(c, "cameratest")
    want(c, "cameratest", out, r'cameratest: driver="vivid" card="[^"\n]*" '
         r"capabilities=0x[0-9a-f]{8} device_caps=0x[0-9a-f]{8}\n")
    got = want(c, "cameratest format", out, r"cameratest: /dev/video0 negotiated (\d+)x(\d+) "
               r"(\S{4}) \(fourcc=0x[0-9a-f]{8}\)\n")
    w, h, fourcc = int(got.group(1)), int(got.group(2)), got.group(3)
    frame = want(c, "cameratest frame", out, r"cameratest: captured (\d+) bytes, (\d+)/(\d+) "
                 r"nonzero \([0-9.]+%\)\n")
    size, nonzero = int(frame.group(1)), int(frame.group(2))
    if fourcc == "YUYV" and size != w * h * 2:
        c.fail("a %dx%d YUYV frame of %d bytes" % (w, h, size))
    if nonzero < size // 2:
        c.fail("vivid's test pattern came back with %d of %d bytes non-zero" % (nonzero, size))
    mean = want(c, "cameratest decode", out, r"cameratest: decoded %dx%d RGBA, mean "
                r"rgb=\((\d+),(\d+),(\d+)\)\n" % (w, h))
    if sum(int(v) for v in mean.groups()) == 0:
        c.fail("the decoded frame is black")
    out, _ = run(c, "cameratest /dev/video9")
    want(c, "cameratest missing", out, r"cameratest: [^\n]*/dev/video9[^\n]*\n")
    return "cameratest captured %dx%d %s from vivid, mean rgb (%s)" % (
        w, h, fourcc, ",".join(mean.groups()))


def near(a, b, tolerance=3):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def gradient_shown(pic):
    """fbtest's gradient: red falling to green, green to blue, blue to red across the screen."""
    w, y = pic.width, pic.height // 2
    for x in (0, w // 6, w // 3, w // 2, 2 * w // 3, 5 * w // 6):
        t = x * 765 // w
        if t < 255:
            rgb = (255 - t, t, 0)
        elif t < 510:
            rgb = (0, 510 - t, t - 255)
        else:
            rgb = (t - 510, 0, 765 - t)
        if not near(pic.at(x, y), rgb):
            return False
    return True


def grid_shown(pic):
    """fbtest's grid: lines every 16 pixels on a dark background."""
    line, ground = (0x30, 0x80, 0x60), (0x05, 0x0a, 0x10)
    return all(near(pic.at(x, y), line) for x, y in ((16, 5), (5, 16), (160, 100))) and \
        all(near(pic.at(x, y), ground) for x, y in ((5, 5), (24, 40), (170, 90)))


FB_SECONDS = 3  # seconds a pattern of fbtest shows


def fb_commands(c, q):
    c.send("fbtest %d" % FB_SECONDS)
    head = c.expect_re(r"fbtest: kivbox-fb (\d+)x(\d+)  /dev/dri/card0: (true|false)\r*\n")
    w, h = int(head.group(1)), int(head.group(2))
    c.expect("fbtest: %ds/pattern" % FB_SECONDS)
    # The sweep and the flips come first; then the gradient and the grid hold still.
    seen = []
    deadline = time.monotonic() + 4 * FB_SECONDS + 60
    while len(seen) < 2 and time.monotonic() < deadline:
        pic = q.screendump(form="ppm")
        if (pic.width, pic.height) != (w, h):
            c.fail("the screen is %dx%d, fbtest drew on %dx%d" % (pic.width, pic.height, w, h))
        if not seen and gradient_shown(pic):
            seen.append("gradient")
        elif seen == ["gradient"] and grid_shown(pic):
            seen.append("grid")
        time.sleep(0.2)
    if seen != ["gradient", "grid"]:
        c.fail("fbtest's gradient and then its grid did not show (saw %s)" % seen)
    c.expect("fbtest: done. On real hardware, no tearing on the bars = vsync OK.")
    c.expect("$ ")
    return "fbtest drew its gradient and grid on %dx%d" % (w, h)


INPUT_SECONDS = 4


def input_commands(c, q):
    c.send("inputdiag %d" % INPUT_SECONDS)
    c.expect("=== Zelko inputdiag (metal) ===")
    c.expect("--- opened nodes ---")
    end = time.monotonic() + INPUT_SECONDS
    moves = 0
    while time.monotonic() < end - 1:
        q.send_input(qmp.rel("x", 7), qmp.rel("y", 3))
        q.send_input(qmp.abs_("x", 1000 * (moves + 1)), qmp.abs_("y", 500 * (moves + 1)))
        moves += 1
        time.sleep(0.2)
    counts = c.expect_re(r"EV_REL: (\d+)   EV_ABS: (\d+)   EV_KEY: (\d+)   EV_SYN: (\d+)   "
                         r"other: (\d+)")
    rel, ab = int(counts.group(1)), int(counts.group(2))
    c.expect("PASS: pointer events received.")
    c.expect("$ ")
    if rel + ab == 0:
        c.fail("inputdiag passed without pointer events")

    # The raw dump names the node and the device of each event.
    c.send("inputdiag raw 3")
    c.expect("=== Zelko inputdiag RAW (metal) ===")
    time.sleep(1)
    q.send_input(qmp.key("a", True))
    q.send_input(qmp.key("a", False))
    c.expect_re(r'\[event\d+ "QEMU Virtio Keyboard"\] KEY_0x1e = 1')
    c.expect("done — paste this when reporting the jitter.")
    c.expect("$ ")
    return "inputdiag counted %d relative and %d absolute events of %d moves" % (rel, ab, moves)


def goertzel(samples, rate, hz):
    w = 2 * math.pi * hz / rate
    coeff = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def speaker_tones(path):
    """The tone of each window of the speaker's file: the frequency of ours (the tone and the
    chime's notes) or of the others whose power stands out, or None for a window of silence
    or noise."""
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    if width != 2:
        sys.exit("qemu media e2e: the speaker's file has %d-byte samples" % width)
    values = struct.unpack("<%dh" % (len(raw) // 2), raw)[::channels]
    n = rate * WINDOW_MS // 1000
    candidates = [TONE_HZ] + CHIME + OTHERS
    tones = []
    for at in range(0, len(values) - n + 1, n):
        window = values[at:at + n]
        mean = sum(window) / n
        window = [v - mean for v in window]
        energy = sum(v * v for v in window)
        if energy < n * 100 * 100:  # quieter than about 1% of full scale
            tones.append(None)
            continue
        powers = {hz: goertzel(window, rate, hz) for hz in candidates}
        best = max(powers, key=powers.get)
        # A tone's fundamental holds a good part of the window's energy.
        tones.append(best if powers[best] > 0.1 * energy * n / 2 else None)
    return tones, rate


def runs(tones, gap=2):
    """The tones as [tone, windows] runs, silence left out; a run goes on across a gap of up
    to `gap` windows without a tone (the emulator may drop some sound on a loaded machine)."""
    out, quiet = [], 0
    for t in tones:
        if t is None:
            quiet += 1
            continue
        if out and out[-1][0] == t and quiet <= gap:
            out[-1][1] += 1 + quiet
        else:
            out.append([t, 1])
        quiet = 0
    return out


def check_speaker(path):
    if not os.path.exists(path) or os.path.getsize(path) <= 44:
        sys.exit("qemu media e2e: the PC speaker wrote nothing to " + path)
    tones, rate = speaker_tones(path)
    seen = runs(tones)
    long_tone = [k for t, k in seen if t == TONE_HZ]
    if not long_tone or max(long_tone) * WINDOW_MS < TONE_MS * 0.7:
        sys.exit("qemu media e2e: no %d Hz tone of about %d ms in the speaker's file: %s" %
                 (TONE_HZ, TONE_MS, seen))
    order = [t for t, k in seen if t in CHIME and k * WINDOW_MS >= 40]
    found = [t for i, t in enumerate(order) if i == 0 or order[i - 1] != t]
    if not any(found[i:i + 4] == CHIME for i in range(len(found))):
        sys.exit("qemu media e2e: the chime's notes %s are not in order in the speaker's file: %s" %
                 (CHIME, seen))
    return "the speaker's file (%d Hz) holds %d ms of %d Hz and the chime" % (
        rate, max(long_tone) * WINDOW_MS, TONE_HZ)


def main(binary):
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1] if glob.glob("/boot/vmlinuz-*") else ""
    release = kernel.rsplit("/vmlinuz-", 1)[-1]
    why = missing_prerequisite(release)
    if why:
        print("qemu media e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu media e2e: no program at " + binary)
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-media-") as work:
        speaker = os.path.join(work, "speaker.wav")
        c, sock = boot(binary, kernel, work, speaker)
        try:
            try:
                q = qmp.QMP(sock)
            except qmp.QMPError as e:
                c.fail(str(e))
            # The first boot's owner is made on the set-up screen; the owner logs in to the
            # console shell from the boot menu.
            qd.log_in(c, q, binary)
            steps = sound_commands(c)
            steps.append(camera_commands(c))
            steps.append(fb_commands(c, q))
            steps.append(input_commands(c, q))
            c.send("exit")
            qb.power_off(c)
        finally:
            c.kill()
        steps.append(check_speaker(speaker))
    print("qemu media e2e: " + "; ".join(steps))
    print("qemu media e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
