#!/usr/bin/env python3
"""Writes bench/RESULTS.md and the scaling plots from the results of one full benchmark run.

    report.py --results DIR --output-dir bench --source-dir . --repetitions N

DIR holds one Google Benchmark JSON file per area (flattening.json, transport.json,
payloads.json, files.json). Every figure is the median of the interleaved repetitions of one run,
and every ratio sets two medians of that same run side by side.
"""
import argparse
import datetime
import json
import os
import platform
import re
import subprocess
import tempfile

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_medians(path):
    """Name (without the /iterations, /repeats and /real_time suffixes) -> {"seconds", ...}."""
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as handle:
        data = json.load(handle)
    medians = {}
    singles = {}
    for entry in data.get("benchmarks", []):
        name = re.sub(r"(/iterations:\d+)?(/repeats:\d+)?/(real|manual)_time$", "",
                      entry.get("run_name", entry["name"]))
        if entry.get("error_occurred"):
            continue
        record = dict(entry)
        record["seconds"] = entry["real_time"] * UNIT_SECONDS[entry["time_unit"]]
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                medians[name] = record
        else:
            singles.setdefault(name, []).append(record)
    # A case that ran once has no aggregates: its one run is its median.
    for name, runs in singles.items():
        if name not in medians and len(runs) == 1:
            medians[name] = runs[0]
    return medians


def counter(medians, name, key):
    record = medians.get(name)
    return record.get(key) if record else None


def ratio(numerator, denominator):
    if numerator is None or denominator in (None, 0):
        return None
    return numerator / denominator


def fmt_time(value):
    if value is None:
        return "n/a"
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.2f} ms"
    if value >= 1e-6:
        return f"{value * 1e6:.1f} µs"
    return f"{value * 1e9:.0f} ns"


def fmt_ratio(value):
    return "n/a" if value is None else f"{value:.2f}×"


def fmt_fraction(value):
    """A ratio below 1 as 1/k."""
    if value is None:
        return "n/a"
    return f"1/{1 / value:.1f}" if value > 0 else "0"


def verdict(value, limit, below=True):
    if value is None:
        return "not measured"
    met = value <= limit if below else value >= limit
    return "met" if met else "**not met**"


def size_label(mebibytes):
    return f"{mebibytes} MiB" if mebibytes < 1024 else f"{mebibytes // 1024} GiB"


def sizes_of(medians, prefix):
    """The MiB sizes that cases named prefix/<n>MiB ran at, in order."""
    found = set()
    for name in medians:
        match = re.fullmatch(re.escape(prefix) + r"/(\d+)MiB", name)
        if match:
            found.add(int(match.group(1)))
    return sorted(found)


def counts_of(medians, prefix):
    found = set()
    for name in medians:
        match = re.fullmatch(re.escape(prefix) + r"/(\d+)", name)
        if match:
            found.add(int(match.group(1)))
    return sorted(found)


def machine_description(build_dir):
    lines = []
    model = cores = None
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        for line in lscpu.splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "Model name":
                model = value.strip()
            elif key.strip() == "CPU(s)":
                cores = value.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    memory = None
    try:
        with open("/proc/meminfo", encoding="utf-8") as meminfo:
            for line in meminfo:
                if line.startswith("MemTotal:"):
                    memory = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    except OSError:
        pass
    compiler = None
    cache = os.path.join(build_dir, "CMakeCache.txt") if build_dir else None
    if cache and os.path.exists(cache):
        with open(cache, encoding="utf-8") as handle:
            for line in handle:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    path = line.split("=", 1)[1].strip()
                    try:
                        compiler = subprocess.run([path, "--version"], capture_output=True,
                                                  text=True).stdout.splitlines()[0]
                    except (OSError, IndexError):
                        compiler = path
    lines.append(f"- CPU: {model or 'unknown'}, {cores or '?'} logical CPUs")
    lines.append(f"- Kernel: {platform.system()} {platform.release()}")
    if memory:
        lines.append(f"- Memory: {memory}")
    if compiler:
        lines.append(f"- Compiler: {compiler}, Release build")
    try:
        load = os.getloadavg()
        lines.append(f"- Load average when the report was written: {load[0]:.2f}, {load[1]:.2f}, "
                     f"{load[2]:.2f} (a shared host: absolute figures vary between runs, ratios "
                     "much less)")
    except OSError:
        pass
    return lines


def git_revision(source_dir):
    try:
        revision = subprocess.run(["git", "-C", source_dir, "rev-parse", "--short", "HEAD"],
                                  capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", source_dir, "status", "--porcelain",
                                "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return revision + (" with uncommitted changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


class Plot:
    """One gnuplot PNG: x against y for several series, both axes logarithmic where asked."""

    def __init__(self, filename, title, xlabel, ylabel, logy=False):
        self.filename, self.title, self.xlabel, self.ylabel = filename, title, xlabel, ylabel
        self.logy = logy
        self.series = []

    def add(self, label, points):
        points = [(x, y) for x, y in points if y is not None]
        if points:
            self.series.append((label, points))

    def draw(self, output_dir, workdir):
        if not self.series:
            return False
        plots = []
        for index, (label, points) in enumerate(self.series):
            data = os.path.join(workdir, f"{self.filename}.{index}.dat")
            with open(data, "w", encoding="utf-8") as handle:
                for x, y in points:
                    handle.write(f"{x} {y}\n")
            plots.append(f"'{data}' using 1:2 with linespoints lw 2 pt 7 title '{label}'")
        script = "\n".join([
            "set terminal pngcairo size 800,600 font 'sans,11'",
            f"set output '{os.path.join(output_dir, self.filename)}'",
            f"set title '{self.title}'",
            f"set xlabel '{self.xlabel}'",
            f"set ylabel '{self.ylabel}'",
            "set logscale x",
            "set logscale y" if self.logy else "set yrange [0:*]",
            "set grid",
            "set key below",
            "plot " + ", \\\n  ".join(plots),
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", required=True)
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--source-dir", default=".")
    parser.add_argument("--build-dir", default=None)
    parser.add_argument("--repetitions", default="?")
    args = parser.parse_args()
    build_dir = args.build_dir or os.path.dirname(os.path.dirname(os.path.abspath(args.results)))

    flattening = load_medians(os.path.join(args.results, "flattening.json"))
    transport = load_medians(os.path.join(args.results, "transport.json"))
    payloads = load_medians(os.path.join(args.results, "payloads.json"))
    files = load_medians(os.path.join(args.results, "files.json"))
    network = load_medians(os.path.join(args.results, "network.json"))
    streaming = load_medians(os.path.join(args.results, "streaming.json"))

    out = []
    summary = []  # (goal, figure, verdict) for the closing note
    plots = []

    out.append("# Benchmark results")
    out.append("")
    out.append(f"Written by `./dev bench` on {datetime.date.today().isoformat()}, revision "
               f"{git_revision(args.source_dir)}. The contenders of a comparison run interleaved, "
               "one call of each per iteration in turn, so that they meet the same moments of a "
               "shared host; each figure is the median time per call of a repetition, and the "
               f"median of {args.repetitions} repetitions, whose order across the cases of an "
               "area is shuffled. Every ratio sets two such figures of the same run side by "
               "side. Time is wall-clock time.")
    out.append("")
    out.append("Machine:")
    out.append("")
    out.extend(machine_description(build_dir))
    out.append("")

    # --- Flattening -------------------------------------------------------------------------
    out.append("## Flattening")
    out.append("")
    out.append("`ParseJSONFile` with the keys id, name, count, flag, parts, owner on generated "
               "navigation answers (the answer handed over by move), the release of its two "
               "output lists timed as part of the call and also shown apart, against a warm bare "
               "simdjson DOM parse of the same text with a reused parser (both called once, "
               "untimed, before the timing; at least 5 calls of each per repetition at every "
               "size), one of each per iteration. Kept resident: what stays resident after a "
               "call, its lists released, for the next large parse (the parse buffers of texts "
               "above 16 MiB and the list blocks of 32 MiB and more, released after 2 s and 2 s "
               "more per GiB kept without a use): the resident memory right after the call less "
               "that once they are released, once per size; the buffers of smaller texts, up to "
               "16 MiB of them, stay with the process and do not show here. Two lists: filling "
               "two lists with as many pairs (a short key, a 32-byte identifier) and releasing "
               "them, the median of five calls after the interleaved run, over the parse: a floor of the call beside it. "
               "Page faults: those of the last call.")
    out.append("")
    out.append("| Answer | ParseJSONFile with release | of which release | simdjson parse | Ratio "
               "| Goal ≤ 2.5× | ParseJSONFile per MiB | Pairs | Kept resident | Two lists "
               "| Page faults |")
    out.append("|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|")
    sizes = sizes_of(flattening, "Flatten")
    ratios = {}
    for mib in sizes:
        name = f"Flatten/{mib}MiB"
        library = counter(flattening, name, "library_s")
        release = counter(flattening, name, "library_release_s")
        floor = counter(flattening, name, "simdjson_s")
        value = ratio(library, floor)
        ratios[mib] = value
        bytes_ = counter(flattening, name, "bytes")
        per = library / (bytes_ / 2**20) if library and bytes_ else None
        pairs = counter(flattening, name, "pairs")
        kept = counter(flattening, name, "kept_resident_bytes")
        kept_text = f"{max(kept, 0) / 2**20:.0f} MiB" if kept is not None else "n/a"
        two_lists = ratio(counter(flattening, name, "two_lists_s"), floor)
        faults = counter(flattening, name, "call_page_faults")
        out.append(f"| {size_label(mib)} | {fmt_time(library)} | {fmt_time(release)} | "
                   f"{fmt_time(floor)} | {fmt_ratio(value)} | {verdict(value, 2.5)} | "
                   f"{fmt_time(per)} | {int(pairs) if pairs else 'n/a'} | {kept_text} | "
                   f"{fmt_ratio(two_lists)} | {int(faults) if faults is not None else 'n/a'} |")
        summary.append((f"ParseJSONFile with release vs warm simdjson parse, {size_label(mib)} "
                        "(≤ 2.5×)", fmt_ratio(value), verdict(value, 2.5)))
    known = [v for v in ratios.values() if v]
    spread = max(known) / min(known) if len(known) >= 2 else None
    out.append("")
    out.append(f"ParseJSONFile's ratio to the reference from "
               f"{size_label(sizes[0]) if sizes else '?'} to "
               f"{size_label(sizes[-1]) if sizes else '?'}: largest over smallest "
               f"{fmt_ratio(spread)} (goal: flat within 1.2×): {verdict(spread, 1.2)}.")
    summary.append(("ParseJSONFile's ratio to the reference, largest over smallest size (≤ 1.2×)",
                    fmt_ratio(spread), verdict(spread, 1.2)))
    out.append("")

    process_sizes = sizes_of(flattening, "FlattenProcesses")
    if process_sizes:
        out.append("Whole processes, output to /dev/null, one of each per iteration: "
                   "`qorppr-ws flatten FILE --key ...`, jq with the same recursive extraction "
                   "(`bench/flatten.jq`), Python's json module plus the same walk "
                   "(`bench/flatten_walk.py`).")
        agreement = os.path.join(args.results, "flatten-agreement.txt")
        if os.path.exists(agreement):
            with open(agreement, encoding="utf-8") as handle:
                same = handle.read().strip() == "same"
            out.append("The three print the same lines for the 1 MiB answer." if same else
                       "**The three print different lines for the 1 MiB answer.**")
        out.append("")
        out.append("Peak: the peak resident set of the whole `qorppr-ws flatten` process over the "
                   "answer's size.")
        out.append("")
        out.append("| Answer | qorppr-ws | jq | Python | qorppr-ws / jq | Goal ≤ 1/30 | "
                   "qorppr-ws / Python | Goal ≤ 1/10 | Peak over file | Goal ≤ 4× |")
        out.append("|---|---:|---:|---:|---:|---|---:|---|---:|---|")
        for mib in process_sizes:
            name = f"FlattenProcesses/{mib}MiB"
            tool = counter(flattening, name, "qorppr_ws_s")
            jq = counter(flattening, name, "jq_s")
            python = counter(flattening, name, "python_s")
            peak = counter(flattening, f"FlattenPeak/{mib}MiB", "peak_ratio")
            to_jq, to_py = ratio(tool, jq), ratio(tool, python)
            out.append(f"| {size_label(mib)} | {fmt_time(tool)} | {fmt_time(jq)} | "
                       f"{fmt_time(python)} | {fmt_fraction(to_jq)} | {verdict(to_jq, 1 / 30)} | "
                       f"{fmt_fraction(to_py)} | {verdict(to_py, 1 / 10)} | {fmt_ratio(peak)} | "
                       f"{verdict(peak, 4.0)} |")
            summary.append((f"qorppr-ws flatten vs jq, {size_label(mib)} (≤ 1/30)",
                            fmt_fraction(to_jq), verdict(to_jq, 1 / 30)))
            summary.append((f"qorppr-ws flatten vs Python, {size_label(mib)} (≤ 1/10)",
                            fmt_fraction(to_py), verdict(to_py, 1 / 10)))
            summary.append((f"qorppr-ws flatten peak memory over file, {size_label(mib)} (≤ 4×)",
                            fmt_ratio(peak), verdict(peak, 4.0)))
        out.append("")

    plot = Plot("flattening.png", "Flattening: time per MiB of answer", "answer size (MiB)",
                "time per MiB (ms)", logy=True)

    def per_mib_points(prefix, key):
        points = []
        for mib in sizes_of(flattening, prefix):
            time = counter(flattening, f"{prefix}/{mib}MiB", key)
            size = counter(flattening, f"{prefix}/{mib}MiB", "bytes")
            if time and size:
                points.append((mib, time * 1e3 / (size / 2**20)))
        return points

    plot.add("ParseJSONFile", per_mib_points("Flatten", "library_s"))
    plot.add("simdjson DOM parse (floor)", per_mib_points("Flatten", "simdjson_s"))
    plot.add("qorppr-ws flatten (process)", per_mib_points("FlattenProcesses", "qorppr_ws_s"))
    plot.add("jq (process)", per_mib_points("FlattenProcesses", "jq_s"))
    plot.add("Python json + walk (process)", per_mib_points("FlattenProcesses", "python_s"))
    plots.append(plot)
    out.append("![Flattening: time per MiB against answer size](flattening.png)")
    out.append("")

    # --- Answers of any size -----------------------------------------------------------------
    stream_sizes = sizes_of(streaming, "StreamedFlatten")
    if stream_sizes:
        out.append("## Answers of any size")
        out.append("")
        out.append("Whole processes on answers made as they are read, so that neither a file nor "
                   "a held answer bounds them. Flatten: the navigation answer piped from "
                   "`qorppr-bench-answer MIB -` into `qorppr-ws flatten -`, jq on the whole "
                   "document (`bench/flatten.jq`) and jq --stream (`bench/flatten_stream.jq`, the "
                   "same extraction element by element); the generator piped into cat is the "
                   "floor of the pipe. Get: `qorppr-ws get -o FILE` and `curl -o FILE` of an "
                   "answer that a loopback server sends in chunks as it makes it. Peak: the peak "
                   "resident set of the reading process alone. jq is left out above 1 GiB (it "
                   "holds about eight times the document) and jq --stream above 100 MiB (about a "
                   "second per MiB).")
        out.append("")
        out.append("| Answer | flatten | peak | jq | peak | jq --stream | peak | pipe floor | "
                   "get -o | peak | curl -o | peak | get / curl |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

        def mib(value):
            return "n/a" if value is None else f"{value / 2**20:.0f} MiB"

        for size in stream_sizes:
            flat = f"StreamedFlatten/{size}MiB"
            get = f"StreamedGet/{size}MiB"
            row = [size_label(size)]
            for name in ("qorppr_ws", "jq", "jq_stream"):
                row += [fmt_time(counter(streaming, flat, f"{name}_s")),
                        mib(counter(streaming, flat, f"{name}_peak_bytes"))]
            row.append(fmt_time(counter(streaming, flat, "generator_s")))
            for name in ("qorppr_ws", "curl"):
                row += [fmt_time(counter(streaming, get, f"{name}_s")),
                        mib(counter(streaming, get, f"{name}_peak_bytes"))]
            row.append(fmt_ratio(ratio(counter(streaming, get, "qorppr_ws_s"),
                                       counter(streaming, get, "curl_s"))))
            out.append("| " + " | ".join(row) + " |")
        out.append("")

    # --- Transport --------------------------------------------------------------------------
    out.append("## Transport")
    out.append("")
    out.append("Loopback nginx, HTTP and HTTPS (certificate of a test CA; the CA file named by "
               "KOV_HTTP_CAINFO is the system bundle plus the test CA). The reused handle is one "
               "libcurl easy handle set up once and reused for every request with only the "
               "answer buffer cleared (the floor); the reset handle is the same handle reset and "
               "set up again before every request (the reference of earlier reports). Both run "
               "interleaved with the library, one request of each per iteration, on kept-alive "
               "connections; the fresh handle is a new easy handle per request verifying against "
               "the same bundle (a naive client), measured on its own. All send the library's "
               "header lines; POST bodies are written afresh before every request, outside the "
               "timing, for all alike.")
    out.append("")
    out.append("| Request | Library | Reused handle | Ratio | Goal ≤ 1.25× | Reset handle | "
               "Library / reset handle | Fresh handle | Library faster than fresh by |")
    out.append("|---|---:|---:|---:|---|---:|---:|---:|---:|")
    for scheme in ("http", "https"):
        for label, name, fresh_name in (
                ("GET 2 KiB", f"GET/{scheme}", f"FreshGET/{scheme}"),
                ("POST 100 KiB", f"POST/{scheme}/100KiB", f"FreshPOST/{scheme}/100KiB")):
            if name not in transport:
                continue
            library = counter(transport, name, "library_s")
            reused = counter(transport, name, "reused_s")
            reset = counter(transport, name, "reset_s")
            fresh = counter(transport, fresh_name, "fresh_s")
            value = ratio(library, reused)
            out.append(f"| {label}, {scheme.upper()} | {fmt_time(library)} | {fmt_time(reused)} | "
                       f"{fmt_ratio(value)} | {verdict(value, 1.25)} | {fmt_time(reset)} | "
                       f"{fmt_ratio(ratio(library, reset))} | {fmt_time(fresh)} | "
                       f"{fmt_ratio(ratio(fresh, library))} |")
            summary.append((f"{label} {scheme.upper()}: library vs reused handle (≤ 1.25×)",
                            fmt_ratio(value), verdict(value, 1.25)))
            summary.append((f"{label} {scheme.upper()}: library vs handle reset per request "
                            "(reported)", fmt_ratio(ratio(library, reset)), "reported"))
            summary.append((f"{label} {scheme.upper()}: fresh handle vs library (reported)",
                            fmt_ratio(ratio(fresh, library)), "reported"))
    out.append("")

    if "NewThread/https" in transport:
        first = counter(transport, "NewThread/https", "library_s")
        handshake = counter(transport, "NewThread/https", "one_cert_s")
        value = ratio(first, handshake)
        out.append("First HTTPS call of a new thread (a new connection): `CallGETWebService` on a "
                   "thread started for it, against a fresh handle on a thread started for it "
                   "whose CA file holds only the test CA (a full handshake and nearly no CA "
                   "loading), interleaved.")
        out.append("")
        out.append("| Library, new thread | One-certificate handshake, new thread | Ratio | "
                   "Goal ≤ 2× |")
        out.append("|---:|---:|---:|---|")
        out.append(f"| {fmt_time(first)} | {fmt_time(handshake)} | {fmt_ratio(value)} | "
                   f"{verdict(value, 2.0)} |")
        out.append("")
        summary.append(("first HTTPS call of a new thread vs one-cert handshake (≤ 2×)",
                        fmt_ratio(value), verdict(value, 2.0)))

    if any(name.startswith("GetProcesses/") for name in transport):
        out.append("Whole processes, one per request, interleaved: `qorppr-ws --url ... --ctx ... "
                   "get /answer-2k` against the curl command line with the same header lines and "
                   "CA file.")
        out.append("")
        out.append("| Scheme | qorppr-ws get | curl | Ratio | Goal |")
        out.append("|---|---:|---:|---:|---|")
        for scheme, limit in (("http", 1.10), ("https", 1.05)):
            name = f"GetProcesses/{scheme}"
            if name not in transport:
                continue
            tool = counter(transport, name, "qorppr_ws_s")
            curl = counter(transport, name, "curl_s")
            value = ratio(tool, curl)
            out.append(f"| {scheme.upper()} | {fmt_time(tool)} | {fmt_time(curl)} | "
                       f"{fmt_ratio(value)} | ≤ {limit:.2f}×: {verdict(value, limit)} |")
            summary.append((f"qorppr-ws get vs curl command, {scheme.upper()} (≤ {limit:.2f}×)",
                            fmt_ratio(value), verdict(value, limit)))
        out.append("")

    sweep = sorted({int(m.group(1)) for m in
                    (re.fullmatch(r"POST/http/(\d+)KiB", n) for n in transport) if m})
    if len(sweep) > 1:
        out.append("POST body size, HTTP, interleaved as above:")
        out.append("")
        out.append("| Body | CallPOSTWebService | Reused handle | Ratio |")
        out.append("|---|---:|---:|---:|")
        for kib in sweep:
            library = counter(transport, f"POST/http/{kib}KiB", "library_s")
            reused = counter(transport, f"POST/http/{kib}KiB", "reused_s")
            out.append(f"| {kib} KiB | {fmt_time(library)} | {fmt_time(reused)} | "
                       f"{fmt_ratio(ratio(library, reused))} |")
        out.append("")
    plot = Plot("transport.png", "Transport: time per KiB of POST body against its size (HTTP)",
                "body size (KiB)", "time per KiB of body (µs)", logy=True)
    for label, key in (("CallPOSTWebService", "library_s"),
                       ("reused libcurl handle (floor)", "reused_s")):
        plot.add(label, [(k, (counter(transport, f"POST/http/{k}KiB", key) or 0) * 1e6 / k or None)
                         for k in sweep])
    plots.append(plot)
    out.append("![Transport: time per KiB against body size](transport.png)")
    out.append("")

    # --- Network ----------------------------------------------------------------------------
    if any(name.startswith(("Limited/", "Loopback/", "Trace/")) for name in network):
        out.append("## Network")
        out.append("")
        out.append("`CallGETWebService` of a navigation answer from the loopback nginx, with "
                   "compression asked for (the client's default; nginx gzip at level 1 as it "
                   "sends, or a file compressed beforehand with gzip -6) and with "
                   "KOV_HTTP_COMPRESSION=0, one of each per iteration, one call of each per "
                   "repetition. Limited: nginx sends at most 100 Mbit/s (limit_rate 12500k). Wire: "
                   "the answer's bytes as they came, over its decoded size.")
        out.append("")
        out.append("| Link | Answer | Compressed | Uncompressed | Ratio | Goal | Wire, compressed |")
        out.append("|---|---|---:|---:|---:|---|---:|")
        for prefix, label, limit, faster in (
                ("Limited", "100 Mbit/s, compressed as sent", 5.0, True),
                ("Loopback", "loopback, compressed as sent", 1.5, False),
                ("LoopbackPrecompressed", "loopback, compressed beforehand", 1.5, False)):
            for mib in sizes_of(network, prefix):
                name = f"{prefix}/{mib}MiB"
                compressed = counter(network, name, "compressed_s")
                plain = counter(network, name, "uncompressed_s")
                wire = ratio(counter(network, name, "compressed_wire_bytes"),
                             counter(network, name, "bytes"))
                if faster:
                    value = ratio(plain, compressed)
                    shown = f"{fmt_ratio(value)} faster"
                    goal = f"≥ {limit:g}× faster: {verdict(value, limit, below=False)}"
                    summary.append((f"{size_label(mib)} answer over 100 Mbit/s, compressed vs "
                                    f"not (≥ {limit:g}× faster)", fmt_ratio(value),
                                    verdict(value, limit, below=False)))
                else:
                    value = ratio(compressed, plain)
                    shown = fmt_ratio(value)
                    goal = f"≤ {limit:g}×: {verdict(value, limit)}"
                    summary.append((f"{size_label(mib)} answer over the loopback, {label.split(', ')[1]}, "
                                    f"compressed vs not (≤ {limit:g}×)", fmt_ratio(value),
                                    verdict(value, limit)))
                out.append(f"| {label} | {size_label(mib)} | {fmt_time(compressed)} | "
                           f"{fmt_time(plain)} | {shown} | {goal} | "
                           f"{'n/a' if wire is None else f'{wire * 100:.1f} %'} |")
        out.append("")
        if "Trace/http" in network:
            traced = counter(network, "Trace/http", "traced_s")
            untraced = counter(network, "Trace/http", "untraced_s")
            value = ratio(traced, untraced)
            out.append("A reused GET of 2 KiB over HTTP with KOV_HTTP_TRACE naming a file, against "
                       "the same GET without it, interleaved:")
            out.append("")
            out.append("| Traced | Untraced | Ratio | Goal ≤ 1.1× |")
            out.append("|---:|---:|---:|---|")
            out.append(f"| {fmt_time(traced)} | {fmt_time(untraced)} | {fmt_ratio(value)} | "
                       f"{verdict(value, 1.1)} |")
            out.append("")
            summary.append(("reused GET with the exchange trace vs without (≤ 1.1×)",
                            fmt_ratio(value), verdict(value, 1.1)))

    # --- Payloads ---------------------------------------------------------------------------
    out.append("## Payloads")
    out.append("")
    out.append("`PreparePayLoadForGetEcoSystemWebService` with n identifiers of 32 characters, "
               "into a new empty string, against two floors: one copy of the finished body into a "
               "new string (an allocation and a memcpy), and a gather of the same list's items, "
               "quoted and separated by commas, one memcpy each, into a new block of the body's "
               "size; "
               "one of each per iteration. The walk of the list reaches each item through the "
               "list and reads its length, writing nothing: what reading the items costs any "
               "builder. Every benchmark fixes glibc's allocation thresholds "
               "(blocks above 32 MiB are mapped afresh, smaller ones reused), so that the 10^6 "
               "case pays for fresh pages on every side and the smaller ones run in warm memory, "
               "whatever ran before.")
    out.append("")
    out.append("| Identifiers | PreparePayLoad | gather of the items | Ratio | Goal ≤ 1.5× | "
               "memcpy of the body | Ratio | Goal | Per identifier | Walk of the list | "
               "Walk / memcpy |")
    out.append("|---:|---:|---:|---:|---|---:|---:|---|---:|---:|---:|")
    memcpy_limits = {100000: 2.5, 1000000: 1.5}
    for n in counts_of(payloads, "Payload"):
        library = counter(payloads, f"Payload/{n}", "library_s")
        gather = counter(payloads, f"Payload/{n}", "gather_s")
        floor = counter(payloads, f"Payload/{n}", "memcpy_s")
        walk = counter(payloads, f"Payload/{n}", "walk_s")
        to_gather, to_copy = ratio(library, gather), ratio(library, floor)
        limit = memcpy_limits.get(n)
        copy_goal = f"≤ {limit:g}×: {verdict(to_copy, limit)}" if limit else "reported"
        out.append(f"| {n:,} | {fmt_time(library)} | {fmt_time(gather)} | {fmt_ratio(to_gather)} "
                   f"| {verdict(to_gather, 1.5)} | {fmt_time(floor)} | {fmt_ratio(to_copy)} | "
                   f"{copy_goal} | {fmt_time(library / n if library else None)} | "
                   f"{fmt_time(walk)} | {fmt_ratio(ratio(walk, floor))} |")
        summary.append((f"PreparePayLoad vs gather of the items, {n:,} identifiers (≤ 1.5×)",
                        fmt_ratio(to_gather), verdict(to_gather, 1.5)))
        if limit:
            summary.append((f"PreparePayLoad vs memcpy, {n:,} identifiers (≤ {limit:g}×)",
                            fmt_ratio(to_copy), verdict(to_copy, limit)))
    out.append("")
    counts = counts_of(payloads, "Ecosystem")
    if counts:
        out.append("`GetRelationsFromEcoSystemService` with n components against the loopback "
                   "nginx (HTTP), interleaved with the POST alone of the same body (handed over by "
                   "move, as the query hands it), the payload of the same identifiers, and the "
                   "floor of the query's own work per component: a copy of its handle and "
                   "`GetPhysicalID` into a new string, both released.")
        out.append("")
        out.append("| Components | GetRelations | POST alone | Beyond the POST | Handle copies + "
                   "GetPhysicalID | Beyond / that floor | Goal ≤ 1.5× | Payload | "
                   "Per component |")
        out.append("|---:|---:|---:|---:|---:|---:|---|---:|---:|")
        per_component = {}
        for n in counts:
            name = f"Ecosystem/{n}"
            query = counter(payloads, name, "query_s")
            post = counter(payloads, name, "post_s")
            payload = counter(payloads, name, "payload_s")
            identifiers = counter(payloads, name, "identifiers_s")
            beyond = query - post if query is not None and post is not None else None
            value = ratio(beyond, identifiers)
            per_component[n] = query / n if query else None
            out.append(f"| {n:,} | {fmt_time(query)} | {fmt_time(post)} | {fmt_time(beyond)} | "
                       f"{fmt_time(identifiers)} | {fmt_ratio(value)} | {verdict(value, 1.5)} | "
                       f"{fmt_time(payload)} | {fmt_time(per_component[n])} |")
            summary.append((f"GetRelations beyond the POST vs handle copies + GetPhysicalID, "
                            f"{n:,} components (≤ 1.5×)", fmt_ratio(value), verdict(value, 1.5)))
        out.append("")
        if len(counts) >= 2:
            big, previous = counts[-1], counts[-2]
            growth = ratio(per_component[big], per_component[previous])
            out.append(f"The cost per component at {big:,} over that at {previous:,} is "
                       f"{fmt_ratio(growth)}.")
            out.append("")
            summary.append((f"GetRelations per component, {big:,} over {previous:,}",
                            fmt_ratio(growth), "reported"))
    plot = Plot("payloads.png", "Payloads: time per identifier against identifier count",
                "identifiers", "time per identifier (ns)", logy=True)
    for label, prefix, key in (("PreparePayLoad", "Payload", "library_s"),
                               ("gather of the items (floor)", "Payload", "gather_s"),
                               ("memcpy of the body (floor)", "Payload", "memcpy_s"),
                               ("GetRelationsFromEcoSystemService", "Ecosystem", "query_s"),
                               ("POST of the same body", "Ecosystem", "post_s")):
        plot.add(label, [(n, (counter(payloads, f"{prefix}/{n}", key) or 0) * 1e9 / n or None)
                         for n in counts_of(payloads, prefix)])
    plots.append(plot)
    out.append("![Payloads: time per identifier against count](payloads.png)")
    out.append("")

    # --- Files ------------------------------------------------------------------------------
    out.append("## Files")
    out.append("")
    out.append("`ReadFileOnDisk` of a file in the page cache, against open, fstat, a new "
               "std::string of the file's size and read() until it is full, one of each per "
               "iteration. Peak memory: the peak resident set of a child process (getrusage) "
               "beyond what it held before the read, over the file's size.")
    out.append("")
    out.append("| File | ReadFileOnDisk | read() into a string | Ratio | Goal ≤ 1.10× | "
               "Peak, ReadFileOnDisk | Goal ≤ 2.1× | Peak, read() |")
    out.append("|---|---:|---:|---:|---|---:|---|---:|")
    worst_time = worst_peak = None
    for mib in sizes_of(files, "Read"):
        library = counter(files, f"Read/{mib}MiB", "library_s")
        floor = counter(files, f"Read/{mib}MiB", "read_s")
        value = ratio(library, floor)
        peak = counter(files, f"PeakMemory/library/{mib}MiB", "peak_ratio")
        peak_read = counter(files, f"PeakMemory/read/{mib}MiB", "peak_ratio")
        out.append(f"| {size_label(mib)} | {fmt_time(library)} | {fmt_time(floor)} | "
                   f"{fmt_ratio(value)} | {verdict(value, 1.10)} | {fmt_ratio(peak)} | "
                   f"{verdict(peak, 2.1)} | {fmt_ratio(peak_read)} |")
        if value is not None and (worst_time is None or value > worst_time):
            worst_time = value
        if peak is not None and (worst_peak is None or peak > worst_peak):
            worst_peak = peak
    out.append("")
    summary.append(("ReadFileOnDisk vs read() into a string, worst size (≤ 1.10×)",
                    fmt_ratio(worst_time), verdict(worst_time, 1.10)))
    summary.append(("ReadFileOnDisk peak memory over file size, worst size (≤ 2.1×)",
                    fmt_ratio(worst_peak), verdict(worst_peak, 2.1)))
    plot = Plot("files.png", "Files: time per MiB against file size (page cache)",
                "file size (MiB)", "time per MiB (ms)")
    for label, key in (("ReadFileOnDisk", "library_s"),
                       ("read() into a new std::string (floor)", "read_s")):
        plot.add(label, [(mib, (counter(files, f"Read/{mib}MiB", key) or 0) * 1e3 /
                          (counter(files, f"Read/{mib}MiB", "bytes") / 2**20) or None)
                         for mib in sizes_of(files, "Read")])
    plots.append(plot)
    out.append("![Files: time per MiB against file size](files.png)")
    out.append("")

    # --- Soak ------------------------------------------------------------------------------
    soak_file = os.path.join(args.results, "soak.json")
    if os.path.exists(soak_file):
        with open(soak_file) as stream:
            soak = json.load(stream)
        out.append("## Soak")
        out.append("")
        out.append(f"One process calling GET and POST in turn against the simulator over HTTPS for "
                   f"{soak['seconds']:.0f} s, {soak['gap_ms']} ms apart, longer than the "
                   f"simulator's idle close of {soak['idle_close_seconds']} s: every call after "
                   "the first finds its kept-alive connection closed by the server.")
        out.append("")
        out.append("| Calls | Failures | Calls not logged exactly once by the server | "
                   "Resident memory after the first calls | At the end |")
        out.append("|---:|---:|---:|---:|---:|")
        out.append(f"| {soak['calls']} | {soak['failures']} | {soak['calls_not_logged_once']} | "
                   f"{soak['resident_kib_start']} KiB | {soak['resident_kib_end']} KiB |")
        out.append("")
        summary.append(("Soak: failed calls, and calls not logged exactly once (0)",
                        f"{soak['failures']}, {soak['calls_not_logged_once']}",
                        verdict(soak['failures'] + soak['calls_not_logged_once'], 0)))

    # --- Closing note -----------------------------------------------------------------------
    out.append("## Summary")
    out.append("")
    out.append("| Goal | Measured | |")
    out.append("|---|---:|---|")
    for goal, figure, result in summary:
        out.append(f"| {goal} | {figure} | {result} |")
    out.append("")
    missed = [goal for goal, _, result in summary if result == "**not met**"]
    met = sum(1 for _, _, result in summary if result == "met")
    reported = sum(1 for _, _, result in summary if result == "reported")
    unmeasured = sum(1 for _, _, result in summary if result == "not measured")
    note = f"{met} goals met, {len(missed)} not met"
    if unmeasured:
        note += f", {unmeasured} not measured in this run"
    note += f"; {reported} figures reported without a goal."
    if missed:
        note += " Not met: " + "; ".join(missed) + "."
    out.append(note)
    out.append("")

    # What the figures cannot say by themselves (before and after, candidates measured and
    # dropped, why a goal is out of reach) is kept by hand in HISTORY.md beside this report.
    history = os.path.join(args.output_dir, "HISTORY.md")
    if os.path.exists(history):
        with open(history, encoding="utf-8") as handle:
            out.append(handle.read().rstrip("\n"))
        out.append("")

    with tempfile.TemporaryDirectory() as workdir:
        for plot in plots:
            plot.draw(args.output_dir, workdir)
    with open(os.path.join(args.output_dir, "RESULTS.md"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(out))


if __name__ == "__main__":
    main()
