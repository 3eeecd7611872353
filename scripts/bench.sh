#!/usr/bin/env bash
# Builds the benchmarks (Release), runs all, and ends with one table of the engine's figures
# and one of how the audio step's cost grows with the room and the block. A benchmark that
# did not measure what it is named for (a session that did not hear its room, lost data)
# fails: the script then lists it and exits non-zero.
# Arguments go to every benchmark executable (e.g. --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTROSIL_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target trosil_benchmarks Trosil_Standalone >/dev/null
RESULTS=build-bench/results
rm -rf "$RESULTS"
mkdir -p "$RESULTS"
failed=()
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  if ! "$b" --benchmark_counters_tabular=true \
    --benchmark_out="$RESULTS/$name.json" --benchmark_out_format=json "$@"; then
    failed+=("$name")
  fi
done

echo "== standalone_idle_cpu"
/usr/bin/python3 bench/standalone_idle_cpu.py build-bench/Trosil_artefacts/Release/Standalone/TrosilStandalone 30 \
  "$RESULTS/standalone-idle.png" || true

status=0
/usr/bin/python3 - "$RESULTS" <<'EOF' || status=$?
import glob, json, os, re, sys

results = {}
for path in glob.glob(os.path.join(sys.argv[1], "*.json")):
    try:
        with open(path) as f:
            results[os.path.basename(path)[:-5]] = json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        pass

def find(bench, pattern):
    for b in results.get(bench, []):
        if re.search(pattern, b.get("name", "")) and b.get("run_type", "iteration") == "iteration":
            return b
    return None

rows = []
def row(figure, value, note=""):
    rows.append((figure, value, note))

codecs = ["Vorbis stereo 341 kbit/s", "Vorbis mono 64 kbit/s", "FLAC stereo"]
for i, codec in enumerate(codecs):
    for kind in ("Encode", "Decode"):
        b = find("bench_codecs", r"^BM_%s/codec:%d/" % (kind, i))
        if b and not b.get("error_occurred"):
            row("%s %s, speed vs bare library" % (codec, kind.lower()), "%.2f" % b["ratio"],
                "%.0fx real time (bare lib %.0fx); fastest runs %.2f" % (b["x_realtime"], b["bare_x_realtime"],
                                                                          b.get("ratio_best", 0)))

renders = {}
for b in results.get("bench_render", []):
    m = re.match(r"^BM_RenderBlock/codec:(\d+)/channels:(\d+)/frames:(\d+)", b.get("name", ""))
    if m and "p99.9" in b and b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred"):
        renders[(int(m.group(1)), int(m.group(2)), int(m.group(3)))] = b
for frames in (64, 128, 512):
    b = renders.get((0, 16, frames))
    if b:
        row("RenderBlock p99.9, 16 Vorbis channels, %d-frame blocks" % frames,
            "%.2fx floor mean" % b.get("p99.9_vs_floor_mean", 0),
            "%.1f %% of block (floor's mean work %.1f %%, one packet p99.9 %.1f %%); median %.1f %%, max %.1f %%, "
            "boundary max %.1f %%; %.2f packets in the p99.9 blocks (thread CPU, least of 3 rounds)"
            % (100 * b["p99.9"], 100 * b.get("floor_mean", 0), 100 * b.get("packet_p99.9", 0), 100 * b["median"],
               100 * b["max"], 100 * b.get("bnd_max", 0), b.get("steps_at_p99.9", 0)))
for channels in (1, 2, 4):
    worst = None
    for frames in (64, 128):
        b = renders.get((0, channels, frames))
        if b and (worst is None or b.get("max_vs_worst_packet", 0) > worst[1].get("max_vs_worst_packet", 0)):
            worst = (frames, b)
    if worst:
        frames, b = worst
        row("RenderBlock worst block, %d Vorbis channel%s" % (channels, "" if channels == 1 else "s"),
            "%.2fx worst packet" % b.get("max_vs_worst_packet", 0),
            "%.2fx the mean packet; at most %d packets a block, %d by one channel (%d-frame blocks, worst of 64 and 128)"
            % (b.get("max_vs_packet", 0), b.get("steps_max", 0), b.get("channel_steps_max", 0), frames))
for n in (128, 512):
    b = find("bench_plugin_processblock", r"^BM_ProcessBlockInSession/%d/" % n)
    if b and not b.get("error_occurred"):
        row("processBlock max, 16 remote channels, drums, 3 loops, %d frames" % n,
            "%.1f %% of block" % (100 * b["wall_max"]),
            "wall clock: median %.1f %%, p99.9 %.1f %%; thread CPU: median %.1f %%, p99.9 %.1f %%, max %.1f %%; %s"
            % (100 * b["wall_median"], 100 * b["wall_p99_9"], 100 * b["cpu_median"], 100 * b["cpu_p99_9"],
               100 * b["cpu_max"], b.get("label", "")))
b = find("bench_engine_suite", r"^BM_Room16")
if b and not b.get("error_occurred"):
    row("RenderBlock p99.9, 16-user room end to end", "%.1f %% of block" % b["render_p999_pct"],
        "256 frames at 48 kHz; thread CPU mean %.1f %%, p99 %.1f %%, max %.1f %%; wall mean %.1f %%, p99.9 %.1f %%, "
        "max %.1f %%; %s" % (b["render_mean_pct"], b["render_p99_pct"], b["render_max_pct"], b.get("wall_mean_pct", 0),
                             b.get("wall_p999_pct", 0), b.get("wall_max_pct", 0), b.get("label", "")))
    row("Run turn, 16-user room", "%.2f ms mean" % b["turn_mean_ms"],
        "p99 %.2f ms, max %.2f ms over %d turns; bq_drops %d, audio-thread allocations %d"
        % (b["turn_p99_ms"], b["turn_max_ms"], b["turns"], b["bq_drops"], b["audio_allocs"]))

for direction in ("Send", "Receive"):
    for encrypted in (0, 1):
        for size in (9233, 32):
            b = find("bench_message_connection", r"^BM_%s/bytes:%d/encrypted:%d" % (direction, size, encrypted))
            if b:
                row("MessageConnection %s, %d-byte messages%s" % (direction.lower(), size, ", encrypted" if encrypted else ""),
                    "%.0f MB/s" % (b.get("bytes_per_second", 0) / 1e6),
                    "%.0f k messages/s" % (b.get("items_per_second", 0) / 1e3))

b = find("bench_engine_suite", r"^BM_Churn16")
if b:
    drops = int(b["bq_drops"])
    row("Local ring high-water, user churn", "%d of %d slots" % (b["ring_high_water"], b["ring_slots"]),
        "bq_drops %d%s; %d joins/leaves of 16 users; turn max %.1f ms"
        % (drops, "" if drops == 0 else " (MUST BE 0)", b["changes"], b["turn_max_ms"]))

for users, channels in ((0, 1), (4, 2), (16, 1), (16, 8)):
    b = find("bench_plugin_osc", r"^BM_OscTick/users:%d/channels:%d/" % (users, channels))
    if b:
        row("OSC feedback tick, %d users x %d channels" % (users, channels), "%.0f us" % b["tick_us"],
            "p99 %.0f us; %d bytes a tick; clientLock wait %.2f us" % (b["tick_p99_us"], b["bytes"], b["lock_wait_us"]))
b = find("bench_plugin_osc", r"^BM_OscTickRosterChange/users:16/channels:8/")
if b:
    row("OSC tick on a roster change, 16 x 8, 128-byte names", "%.0f us" % b["tick_us"],
        "%d bytes in %.0f datagrams" % (b["bytes"], b["datagrams"]))
b = find("bench_plugin_osc", r"^BM_OscTickWhileTheRunThreadWorks/")
if b:
    row("OSC tick, 16 x 8, run thread busy 1 ms in 10", "%.0f us mean" % b["tick_us"],
        "clientLock wait mean %.0f us, max %.0f us" % (b["lock_wait_us"], b["lock_wait_max_us"]))
b = find("bench_plugin_osc", r"^BM_OscRoundTrip")
if b:
    row("OSC round trip oscsend -> parameter -> oscdump", "%.0f ms mean" % b["round_trip_ms"],
        "max %.0f ms (waits for the next 100 ms tick); to the parameter %.1f ms" % (b["round_trip_max_ms"], b["to_parameter_ms"]))
for events in (0, 1, 128):
    b = find("bench_plugin_midimapper", r"^BM_MidiMapperBlock/events:%d/" % events)
    if b:
        row("MIDI mapper p99.9, 85 mappings, %d events per 128-frame block" % events, "%.2f %% of block" % (100 * b["p99_9"]),
            "median %.3f %%, max %.2f %%, while %d tables were published" % (100 * b["median"], 100 * b["max"], b["republished"]))
b = find("bench_ui_editor", r"^BM_EditorTickIdle")
if b:
    row("Editor tick, idle, 16 x 4 room", "%.1f us" % b["timer_cb_mean_us"], "timer_cb counters; max %.0f us" % b["timer_cb_max_us"])
for name, what in (("BM_EditorTickBurst255UsersChanged", "255 roster changes"), ("BM_EditorTickBurst255Mixed", "255 cheap events"),
                   ("BM_EditorTick5UsersChanged", "5 roster changes")):
    b = find("bench_ui_editor", "^" + name)
    if b:
        row("Editor tick, %s, 16 x 4 room" % what, "%.2f %% of 50 ms" % b["pct_of_50ms"],
            "mean %.0f us, max %.0f us (timer_cb counters)" % (b["timer_cb_mean_us"], b["timer_cb_max_us"]))
for n in (255, 5):
    b = find("bench_ui_editor", r"^BM_EditorPerEventRebuild%d" % n)
    if b:
        row("Editor tick if each of %d roster changes rebuilt, 16 x 4" % n, "%.1f %% of 50 ms" % (100 * b["real_time"] / 50.0),
            "%.1f ms (the editor rebuilds a run of them once)" % b["real_time"])
for scale in (10, 15, 20):
    for strips in (0, 8, 80):
        b = find("bench_ui_editor", r"^BM_EditorPaint/scale_x10:%d/strips:%d/" % (scale, strips))
        if b:
            row("Editor full-window paint, scale %.1f, %d strips" % (scale / 10.0, strips), "%.2f ms" % b["real_time"],
                "createComponentSnapshot, software renderer")
b = find("standalone_idle_cpu", r"^StandaloneIdleCpu")
if b:
    row("Standalone idle CPU, %d players, Xvfb" % b["players"], "%.1f %% of one core" % b["cpu_percent"],
        "over %.0f s, JACK dummy 48 kHz / 256" % b["seconds"])

print()
print("== Engine figures")
if not rows:
    print("(no results)")
else:
    w1 = max(len(r[0]) for r in rows)
    w2 = max(len(r[1]) for r in rows)
    print("%-*s  %-*s  %s" % (w1, "figure", w2, "value", "detail"))
    print("%s  %s  %s" % ("-" * w1, "-" * w2, "-" * 6))
    for figure, value, note in rows:
        print("%-*s  %-*s  %s" % (w1, figure, w2, value, note))

# How RenderBlock's cost grows: Vorbis channels by block size, each cell median / p99.9 / max
# in % of the block's period (thread CPU time, least of three rounds).
growth_channels = (1, 4, 16, 32, 64)
growth_frames = (32, 64, 128, 512)
if any((0, c, f) in renders for c in growth_channels for f in growth_frames):
    print()
    print("== RenderBlock cost growth (Vorbis 341 kbit/s; median / p99.9 / max, % of the block period)")
    print("%-9s" % "channels" + "".join("%24s" % ("%d frames" % f) for f in growth_frames))
    for c in growth_channels:
        cells = []
        for f in growth_frames:
            b = renders.get((0, c, f))
            cells.append("%24s" % ("%.1f / %.1f / %.1f" % (100 * b["median"], 100 * b["p99.9"], 100 * b["max"]) if b else "-"))
        print("%-9d" % c + "".join(cells))

errored = sorted({n for n, bs in results.items() for b in bs if b.get("error_occurred")})
if errored:
    print()
    print("FAILED (did not measure what they are named for): " + ", ".join(errored))
    sys.exit(1)
EOF
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED benchmarks: ${failed[*]}"
  exit 1
fi
exit "$status"
