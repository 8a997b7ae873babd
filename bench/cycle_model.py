#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Static cycle model of the vector kernels' loops (bench/cycle_model.sh runs it).

For every filter, one strip goes through bench/uvdenoise_insn_count under
qemu-user with its exec and translation logs on; the executed instructions
that fall inside the functions compiled from the kernel objects (*_neon.cc.o,
*_avx2.cc.o) form one stream. The loops are the natural loops of those
functions' control flow graphs (llvm-objdump's disassembly; a back edge's
target dominates its source); an iteration runs from the loop's header to the
header's next execution or out of the loop, and the iterations that take
the same instructions are one path. Paths are modelled by the executed
instructions they hold, not by how often they are taken: the loop whose
heaviest paths hold the most of the stream first, then again over what no
chosen path holds, while a loop adds at least 1% (the guided filters'
passes). An iteration longer than MAX_PATH, or a path past a loop's path
limit, is left to the loops inside it, so a rare long path (a pass that
runs once per row inside a loop that mostly spins over a few instructions)
is modelled through its own loops rather than at the short path's cycles.
Each kernel's `cover` is the share of its executed instructions inside the
paths llvm-mca simulates; below --min-cover the table warns and the exit
status is LOW_COVER_STATUS. llvm-mca simulates every path on each core
model, and a model whose resource names are not the core's own is refused
(LLVM falls back to another core's model silently). Cycles per byte: the
weighted cycles of all modelled iterations over the bytes the filter
computes, which the counter reports (bytes per iteration follow as those
bytes over the iterations). Nothing here knows an address, a loop length or
a kernel's name, so the kernels may change freely.

On the ARM targets the counter's `stream` mode runs a few frames of one
still content with fresh noise through the frame helper's stream of frames;
its trace splits by the object a function comes from into the temporal
kernels (src/temporal/: the row kernel and the motion sums), per byte of
the frames they filter (all but the first), and the spatial filter as the
stream runs it, per byte of all frames; each part is modelled as a kernel
of its own, and the `stream` row is their sum: the cost of a frame in a
long still shot.
"""

import argparse
import bisect
import collections
import concurrent.futures
import glob
import heapq
import os
import re
import statistics
import subprocess
import sys
import tempfile

# The instruction counter's name for a whole frame through the frame helper.
FRAME_SUFFIX = "@frame"
# The counter's mode that runs frames through the stream of frames, and the
# folder of the temporal kernels' sources.
STREAM = "stream"
TEMPORAL_SOURCES = "/src/temporal/"
# Source folders of the kernel objects the model reads.
KERNEL_SOURCES = re.compile(r"/src/(strip_rows|multiscale|guided|temporal)/")
# The portable objects the stream runs besides its vector kernels: the
# temporal filter's own (the block search, the motion sums of blocks the
# vector sums leave to it) and the multi-resolution filter's, which takes
# over when the regulariser is scaled per block and the vector kernel has
# no such variant. The noise estimate and the frame helper's gathers stay
# out, as for the frame rows.
STREAM_PORTABLE_SOURCES = re.compile(r"/src/(temporal/[a-z_]+|guided/guided_multires)\.cc\.o$")
# Chroma bytes a row of the stream's frames: a 1080p NV12 frame's.
STREAM_ROW_BYTES = 1920
# 12 MP frame: 4000 x 3000 luma, 4000 x 1500 chroma bytes.
FRAME_BYTES = 4000 * 1500
# Longest path modelled (instructions); a longer iteration is left to the
# loops inside it.
MAX_PATH = 20000
# Paths modelled per loop, the most executed instructions first, until they
# hold this share of the loop's instructions or there are MAX_PATHS of them;
# the loops inside the rest may take them, and what none takes is charged at
# the modelled paths' cycles per instruction.
PATH_SHARE = 0.995
MAX_PATHS = 48
# Least share of a kernel's executed instructions a modelled loop must add.
MIN_COVERAGE = 0.01
# Exit status when a kernel's modelled paths hold too little of it.
LOW_COVER_STATUS = 4

# Models per target: (llvm -mcpu, resource name prefix that proves the model is
# the core's own and not a fallback, clock in GHz, what it stands for).
MODELS = {
    "aarch64": [
        ("cortex-a55", "CortexA55Unit", 2.0, "Cortex-A55"),
        ("neoverse-n1", "N1Unit", 2.6, "Cortex-A76 class"),
        ("neoverse-v1", "V1Unit", 3.0, "Cortex-X1 class"),
    ],
    # LLVM 19 models no ARMv8 core in 32-bit mode but the Cortex-A57
    # (cortex-a55, cortex-a53, cortex-a7 and cortex-a8 have no model there;
    # cortex-a72 and cortex-a76 fall back to the A57's, cortex-a15 to the
    # A9's, and the A9's lacks NEON instructions the kernels use).
    "armv7": [
        ("cortex-a57", "A57Unit", 2.0, "big core, 32-bit code"),
    ],
    "x86": [
        ("znver3", "Zn3", None, "Zen 3"),
        ("icelake-server", "ICX", None, "Ice Lake server"),
    ],
}

TITLES = {"aarch64": "AArch64", "armv7": "ARMv7-A (Thumb-2, NEON)", "x86": "x86-64 AVX2"}

INSN_RE = re.compile(r"^\s*([0-9a-f]+):\s+(\S.*)$")
TRACE_RE = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")
TB_INSN_RE = re.compile(r"^0x([0-9a-f]+):")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def kernel_symbols(objects):
    """Names of the functions the kernel objects define, each with its
    object."""
    names = {}
    for obj in objects:
        for line in run(["llvm-nm-19", "--defined-only", obj]).splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TtWw":
                names.setdefault(parts[2], obj)
    return names


def function_ranges(binary, names):
    """File address ranges [start, end) of the named functions, and whether
    they are Thumb code (odd symbol values on ARM)."""
    ranges, thumb = {}, False
    for line in run(["llvm-readelf-19", "-sW", binary]).splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[3] == "FUNC" and parts[7] in names:
            value, size = int(parts[1], 16), int(parts[2], 0)
            if size == 0:
                continue
            thumb |= bool(value & 1)
            ranges[parts[7]] = (value & ~1, (value & ~1) + size)
    return ranges, thumb


def branch_target(arch, text):
    """The numeric target of a direct branch, else None."""
    mnemonic = text.split()[0]
    if arch == "x86":
        is_branch = mnemonic.startswith("j")
    else:
        base = mnemonic.split(".")[0]
        is_branch = (base in ("b", "cbz", "cbnz", "tbz", "tbnz") or
                     re.fullmatch(r"b(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)", base))
    if not is_branch:
        return None
    m = re.search(r"(?:0x)?([0-9a-f]+) <", text)
    return int(m.group(1), 16) if m else None


def clean_for_mca(arch, text):
    """The instruction as llvm-mc reads it: comments and symbol notes gone,
    a branch's target replaced by the branch itself."""
    comment = {"x86": "#", "armv7": "@", "aarch64": "//"}[arch]
    text = text.split(comment)[0] if arch != "x86" else re.sub(r"\s#.*$", "", text)
    return re.sub(r"(?:0x)?[0-9a-f]+ <[^>]*>", ".", text).strip()


def disassemble(binary, ranges, arch):
    """Address -> (instruction text, function) for every kernel function.
    One pass over the addresses they span: --disassemble-symbols stops an
    ARM function at its first literal pool."""
    spans = sorted(ranges.items(), key=lambda kv: kv[1])
    lo, hi = spans[0][1][0], max(e for _, (_, e) in spans)
    out = run(["llvm-objdump-19", "-d", "--no-show-raw-insn", f"--start-address=0x{lo:x}",
               f"--stop-address=0x{hi:x}", binary])
    starts = [s for _, (s, _) in spans]
    insns = {}
    for line in out.splitlines():
        m = INSN_RE.match(line)
        if not m or m.group(2).startswith((".word", ".short", ".byte", ".long")):
            continue
        addr = int(m.group(1), 16)
        k = bisect.bisect_right(starts, addr) - 1
        if k >= 0 and addr < spans[k][1][1]:
            insns[addr] = (m.group(2).strip(), spans[k][0])
    return insns


def trace(qemu, binary, args, log):
    """The guest PCs of the executed blocks, each block's instruction
    addresses (from qemu's own translation log), the load bias, and the
    program's standard output."""
    out = run(qemu + ["-d", "page,in_asm,exec,nochain", "-D", log, binary] + args)
    blocks, pcs, bias = {}, [], None
    block, block_symbol = None, None
    with open(log, errors="replace") as f:
        for line in f:
            if line.startswith("Trace "):
                m = TRACE_RE.match(line)
                if m:
                    pcs.append(int(m.group(1), 16))
            elif line.startswith("IN:"):
                block, block_symbol = [], line[3:].strip()
            elif block is not None:
                m = TB_INSN_RE.match(line)
                if m:
                    block.append(int(m.group(1), 16))
                elif not line.strip() and block:
                    blocks[block[0]] = (block, block_symbol)
                    block = None
            elif bias is None and line.startswith("start_code"):
                bias = int(line.split()[1], 16) - code_segment_address(binary)
    return pcs, blocks, bias, out


def code_segment_address(binary):
    """The file address of the executable segment, where qemu's start_code
    points once the binary is loaded."""
    for line in run(["llvm-readelf-19", "-lW", binary]).splitlines():
        parts = line.split()
        if parts and parts[0] == "LOAD" and "E" in parts[6:-1]:
            return int(parts[2], 16)
    sys.exit(f"cycle_model.py: no executable segment in {binary}")


def instruction_stream(pcs, blocks, bias, ranges, insns):
    """File addresses of the executed instructions inside the kernel
    functions, in order, after checking the load bias against the symbols
    qemu names for the blocks it translated."""
    for start, (_, symbol) in blocks.items():
        if symbol in ranges and not ranges[symbol][0] <= start - bias < ranges[symbol][1]:
            sys.exit(f"cycle_model.py: load bias 0x{bias:x} puts {symbol} at 0x{start - bias:x}")
    cache, stream = {}, []
    for pc in pcs:
        sel = cache.get(pc)
        if sel is None:
            addrs = blocks.get(pc, ([pc], None))[0]
            # qemu wraps a long x86 instruction's bytes onto a line of its
            # own; only the instruction starts objdump knows are kept.
            sel = [a - bias for a in addrs if a - bias in insns]
            cache[pc] = sel
        stream.extend(sel)
    return stream


UNCONDITIONAL = {"b", "b.w", "b.n", "jmp", "jmpq"}
INDIRECT = re.compile(r"^(ret|retq|br|bx|tbb|tbh|jmpq?\s+\*)|^(pop|ldm)\S*\s.*\bpc\b|^ldr\S*\s+pc\b")


def control(arch, text):
    """(ends a block, direct target or None, falls through)."""
    mnemonic = text.split()[0]
    target = branch_target(arch, text)
    if target is not None:
        return True, target, mnemonic not in UNCONDITIONAL
    if INDIRECT.match(text):
        conditional = arch == "armv7" and re.match(r"^(bx|pop|ldm)\S*(eq|ne|cs|hs|cc|lo|mi|pl|hi|ls|ge|lt|gt|le)\b", text)
        return True, None, bool(conditional)
    return False, None, True


def loops(insns, ranges, arch):
    """Natural loops of each kernel function's control flow graph: header
    address -> the addresses of the loop's instructions. A back edge is one
    whose target dominates its source, so a branch into the middle of a
    loop (a `continue` laid out before the header) is no loop of its own."""
    by_fn = collections.defaultdict(list)
    for addr, (text, fn) in insns.items():
        by_fn[fn].append(addr)
    found = {}
    for fn, addrs in by_fn.items():
        addrs.sort()
        lo, hi = ranges[fn]
        flow = {a: control(arch, insns[a][0]) for a in addrs}
        leaders = {addrs[0]}
        for i, a in enumerate(addrs):
            ends, target, _ = flow[a]
            if target is not None and lo <= target < hi:
                leaders.add(target)
            if ends and i + 1 < len(addrs):
                leaders.add(addrs[i + 1])
        blocks, block_of, current = {}, {}, None
        for a in addrs:
            if a in leaders:
                current = a
                blocks[a] = []
            blocks[current].append(a)
            block_of[a] = current
        succ = {}
        for b, body in blocks.items():
            last = body[-1]
            ends, target, falls = flow[last]
            nxt = addrs.index(last) + 1 if falls else None
            s = set()
            if target is not None and target in block_of:
                s.add(block_of[target])
            if nxt is not None and nxt < len(addrs):
                s.add(block_of[addrs[nxt]])
            succ[b] = s
        pred = collections.defaultdict(set)
        for b, ss in succ.items():
            for t in ss:
                pred[t].add(b)
        # Reverse post-order from the entry, then iterative dominators.
        order, seen, stack = [], set(), [(addrs[0], iter(sorted(succ[addrs[0]])))]
        seen.add(addrs[0])
        while stack:
            node, it = stack[-1]
            child = next(it, None)
            if child is None:
                order.append(node)
                stack.pop()
            elif child not in seen:
                seen.add(child)
                stack.append((child, iter(sorted(succ[child]))))
        order.reverse()
        index = {b: i for i, b in enumerate(order)}
        idom = {order[0]: order[0]}

        def intersect(x, y):
            while x != y:
                while index[x] > index[y]:
                    x = idom[x]
                while index[y] > index[x]:
                    y = idom[y]
            return x

        changed = True
        while changed:
            changed = False
            for b in order[1:]:
                done = [p for p in pred[b] if p in idom]
                if not done:
                    continue
                new = done[0]
                for p in done[1:]:
                    new = intersect(p, new)
                if idom.get(b) != new:
                    idom[b] = new
                    changed = True

        def dominates(h, b):
            while True:
                if b == h:
                    return True
                if idom.get(b, b) == b:
                    return False
                b = idom[b]

        for b in order:
            for h in succ[b]:
                if h in idom and dominates(h, b):
                    # The body: the header and every block that reaches
                    # the back edge's source without passing the header;
                    # a one-block loop (b is h) has no more.
                    body, work = {h, b}, [b] if b != h else []
                    while work:
                        x = work.pop()
                        for p in pred[x]:
                            if p not in body and p in idom:
                                body.add(p)
                                work.append(p)
                    members = found.setdefault(h, set())
                    for x in body:
                        members.update(blocks[x])
    return found


def segments(stream, header, body, own=None, starts=None):
    """(start, end) of each iteration: from the header to its next
    execution or to the first instruction of the loop's own function (the
    range `own`) outside the loop; instructions of other kernel functions
    belong to the iteration that called them. `starts`, when given, are the
    header's positions in the stream."""
    lo, hi = own if own else (float("-inf"), float("inf"))
    result = []
    n = len(stream)
    if starts is None:
        starts = [i for i, a in enumerate(stream) if a == header]
    for s in starts:
        j = s + 1
        while j < n and stream[j] != header and (stream[j] in body or not lo <= stream[j] < hi):
            j += 1
        result.append((s, j))
    return result


def group_paths(stream, segs):
    """The distinct paths of a loop's iterations: path -> its iterations."""
    paths = collections.defaultdict(list)
    for s, e in segs:
        paths[tuple(stream[s:e])].append((s, e))
    return paths


def heaviest_paths(paths):
    """The paths modelled, the most executed instructions first, until
    PATH_SHARE of the loop's instructions or MAX_PATHS paths: a long path
    taken rarely can hold more instructions than a short one taken at
    almost every iteration."""
    weight = lambda item: len(item[0]) * len(item[1])
    ordered = sorted(paths.items(), key=lambda item: (-weight(item), item[1][0]))
    total = sum(weight(item) for item in ordered)
    modelled, held = [], 0
    for item in ordered:
        if held >= PATH_SHARE * total or len(modelled) >= MAX_PATHS:
            break
        modelled.append(item)
        held += weight(item)
    return modelled, ordered[len(modelled):]


def loop_plan(stream, header, segs, taken):
    """What modelling one loop would take on: its iterations that no loop
    chosen before holds and that are short enough to model (a longer one is
    left to the loops inside it), split into the paths modelled and the
    rest."""
    free = [(s, e) for s, e in segs if e - s <= MAX_PATH and taken.find(1, s, e) == -1]
    modelled, rest = heaviest_paths(group_paths(stream, free))
    return {"header": header, "paths": [(path, len(its)) for path, its in modelled],
            "segments": [seg for _, its in modelled for seg in its],
            "rest_segments": [seg for _, its in rest for seg in its],
            "distinct": len(modelled) + len(rest),
            "modelled": sum(len(path) * len(its) for path, its in modelled)}


def choose_loops(stream, candidates, own=lambda header: None):
    """The modelled loops, each with the paths llvm-mca simulates: the loop
    whose modelled paths hold the most executed instructions first, then
    again over the instructions no chosen path holds, while a loop adds at
    least MIN_COVERAGE of the stream. The iterations of a path left out
    (too long, or past a loop's path limit) stay free for the loops inside
    it, and what none of those takes is charged at its own loop's cycles
    per instruction (`rest`). `own` gives the address range of a header's
    function."""
    taken = bytearray(len(stream))
    floor = MIN_COVERAGE * len(stream)
    positions = collections.defaultdict(list)
    for i, a in enumerate(stream):
        if a in candidates:
            positions[a].append(i)
    all_segments = {h: segments(stream, h, candidates[h], own(h), starts)
                    for h, starts in positions.items()}
    # Lazy greedy: a loop's modelled share only falls as others take
    # iterations, so a plan still on top after being brought up to date wins.
    queue = [(-sum(e - s for s, e in segs), h) for h, segs in all_segments.items() if segs]
    heapq.heapify(queue)
    chosen = []
    while queue:
        bound, header = heapq.heappop(queue)
        if -bound < floor:
            break
        plan = loop_plan(stream, header, all_segments[header], taken)
        if queue and plan["modelled"] < -queue[0][0]:
            if plan["modelled"] >= floor:
                heapq.heappush(queue, (-plan["modelled"], header))
            continue
        if plan["modelled"] < floor:
            continue
        for s, e in plan["segments"]:
            taken[s:e] = b"\x01" * (e - s)
        chosen.append(plan)
    # Each left-out instruction is charged once, to the first chosen loop
    # whose iterations hold it.
    charged = bytearray(taken)
    for plan in chosen:
        plan["rest"] = 0
        for s, e in plan["rest_segments"]:
            plan["rest"] += charged.count(0, s, e)
            charged[s:e] = b"\x01" * (e - s)
    return chosen


SP_BASE = {
    "aarch64": re.compile(r"\[sp\b"),
    "armv7": re.compile(r"\[sp\b|^(v?push|v?pop)|^(ldm|stm)\w*\s+sp"),
    "x86": re.compile(r"\(%rsp\)|^push|^pop"),
}


def stack_accesses(arch, texts, entry_regs):
    """Loads and stores addressed from the stack pointer, or from a register
    set to sp plus a constant (how GCC reaches q-register spills on ARMv7)."""
    if arch == "x86":
        return sum(bool(SP_BASE[arch].search(t)) for t in texts)
    derived = set(entry_regs)
    count = 0
    for t in texts:
        parts = re.split(r"[\s,]+", t)
        mnemonic, dest = parts[0], parts[1] if len(parts) > 1 else ""
        is_memory = "[" in t or mnemonic.startswith(("push", "pop", "vpush", "vpop", "ldm", "stm"))
        if SP_BASE[arch].search(t):
            count += is_memory
        elif is_memory and any(re.search(r"\[" + r + r"\b", t) for r in derived):
            count += 1
        if re.match(r"^(add|sub|mov)(\.w)?$", mnemonic) and len(parts) > 2 and parts[2] == "sp":
            derived.add(dest)
        elif not mnemonic.startswith(("st", "vst", "cmp", "tst", "b", "cb")) and dest in derived:
            derived.discard(dest)
    return count


def sp_registers_before(arch, insns, fn, header):
    """Registers that hold sp plus a constant when the loop starts."""
    texts = [insns[a][0] for a in sorted(insns) if insns[a][1] == fn and a < header]
    regs = set()
    for t in texts:
        parts = re.split(r"[\s,]+", t)
        if re.match(r"^(add|sub|mov)(\.w)?$", parts[0]) and len(parts) > 2 and parts[2] == "sp":
            regs.add(parts[1])
        elif len(parts) > 1 and parts[1] in regs and not parts[0].startswith(("st", "vst")):
            regs.discard(parts[1])
    return regs


def mca(arch, thumb, cpu, prefix, text, length, keep=None):
    triple = {"aarch64": "aarch64-linux-gnu", "x86": "x86_64-linux-gnu",
              "armv7": "thumbv7a-linux-gnueabihf" if thumb else "armv7a-linux-gnueabihf"}[arch]
    iterations = max(3, min(100, -(-30000 // max(length, 1))))
    cmd = ["llvm-mca-19", f"-mtriple={triple}", f"-mcpu={cpu}", f"-iterations={iterations}",
           "-skip-unsupported-instructions=parse-failure", "-"]
    if arch == "armv7":
        cmd.insert(3, "-mattr=+neon")
    p = subprocess.run(cmd, input=text, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"llvm-mca -mcpu={cpu} failed: {p.stderr.strip()[:400]}")
    out = p.stdout
    if keep:
        with open(keep, "w") as f:
            f.write(text + "\n" + out)
    get = lambda key: int(re.search(rf"^{key}:\s+(\d+)", out, re.M).group(1))
    resources = re.findall(r"^\[[\d.]+\]\s+-\s+(\S+)", out, re.M)
    if not resources or not all(r.startswith(prefix) for r in resources):
        raise RuntimeError(f"llvm-mca -mcpu={cpu} used resources {resources[:3]}, not {prefix}*:"
                           " a fallback model")
    modelled = get("Instructions") // get("Iterations")
    return get("Total Cycles") / get("Iterations"), length - modelled


def model_kernel(arch, thumb, label, stream, insns, candidates, ranges, filtered_bytes, pool,
                 keep_dir=None):
    chosen = choose_loops(stream, candidates, lambda header: ranges[insns[header][1]])
    if not chosen:
        return {"label": label, "error": "no loop found in the traced kernel"}
    fn_of = {a: fn for a, (_, fn) in insns.items()}
    result = {"label": label, "coverage": 0, "rest": 0, "loops": [], "cycles": {}, "dropped": 0}
    total_cycles = collections.defaultdict(float)
    for loop_index, plan in enumerate(chosen):
        header, modelled = plan["header"], plan["paths"]
        iterations = sum(n for _, n in modelled)
        fn = fn_of[header]
        entry_regs = sp_registers_before(arch, insns, fn, header)
        futures = {}
        for i, (path, n) in enumerate(modelled):
            text = "\n".join(clean_for_mca(arch, insns[a][0]) for a in path) + "\n"
            for cpu, prefix, _, _ in MODELS[arch]:
                name = f"{arch}-{label}-loop{loop_index}-path{i}-{cpu}.txt"
                keep = os.path.join(keep_dir, name) if keep_dir else None
                futures[(i, cpu)] = pool.submit(mca, arch, thumb, cpu, prefix, text, len(path),
                                                keep)
        loop = {"iterations": iterations, "paths": plan["distinct"],
                "modelled_paths": len(modelled),
                "path_shares": [(n / iterations, len(p), len(p) * n / len(stream))
                                for p, n in modelled],
                "insns": plan["modelled"] / iterations,
                "stack": sum(stack_accesses(arch, [insns[a][0] for a in p], entry_regs) * n
                             for p, n in modelled) / iterations,
                "bytes": filtered_bytes / iterations, "cycles": {}}
        for cpu, _, _, _ in MODELS[arch]:
            cyc = 0.0
            loop.setdefault("path_cycles", {})[cpu] = []
            for i, (path, n) in enumerate(modelled):
                c, dropped = futures[(i, cpu)].result()
                result["dropped"] = max(result["dropped"], dropped)
                loop["path_cycles"][cpu].append(c)
                cyc += c * n
            cyc += cyc / plan["modelled"] * plan["rest"]
            loop["cycles"][cpu] = cyc / iterations
            total_cycles[cpu] += cyc
        result["loops"].append(loop)
        result["coverage"] += plan["modelled"]
        result["rest"] += plan["rest"]
    result["coverage"] /= len(stream)
    result["rest"] /= len(stream)
    result["cycles"] = {cpu: c / filtered_bytes for cpu, c in total_cycles.items()}
    return result


def model_stream(arch, qemu, binary, args, objects, pool, tmp):
    """The stream of frames' rows: its temporal filter and its spatial
    filter, each modelled on its own share of the trace (the functions of
    `objects` it runs) and per byte of the frames it filters, and their
    sum."""
    object_of = kernel_symbols(objects)
    ranges, thumb = function_ranges(binary, object_of)
    insns = disassemble(binary, ranges, arch)
    candidates = loops(insns, ranges, arch)
    log = os.path.join(tmp, f"{arch}-{STREAM}.log")
    pcs, blocks, bias, out = trace(
        qemu, binary, [STREAM, "simd", "run", str(args.rows), str(STREAM_ROW_BYTES)] +
        ([args.chroma_pgm] if args.chroma_pgm else []), log)
    os.remove(log)
    _, spatial_bytes, temporal_bytes = (int(n) for n in out.split())
    stream = instruction_stream(pcs, blocks, bias, ranges, insns)
    temporal = {a for a, (_, fn) in insns.items() if TEMPORAL_SOURCES in object_of[fn]}
    parts = [(f"{STREAM}.temporal", [a for a in stream if a in temporal], temporal_bytes),
             (f"{STREAM}.spatial", [a for a in stream if a not in temporal], spatial_bytes)]
    rows = []
    for label, part, part_bytes in parts:
        if not part:
            r = {"label": label, "error": "no kernel code executed"}
        else:
            r = model_kernel(arch, thumb, label, part, insns, candidates, ranges, part_bytes, pool,
                             args.keep_mca)
        r["run"], r["frame_only"] = STREAM, True
        rows.append(r)
    rows.append(stream_sum(rows, [len(part) for _, part, _ in parts]))
    return rows


def stream_sum(parts, lengths):
    """The stream's row: the parts' cycles per byte added, its cover the
    parts' weighted by their executed instructions."""
    total = {"label": STREAM, "run": STREAM, "frame_only": True, "parts": True}
    failed = [p["label"] for p in parts if "error" in p]
    if failed:
        total["error"] = f"{', '.join(failed)} not modelled"
        return total
    total["coverage"] = sum(p["coverage"] * n for p, n in zip(parts, lengths)) / sum(lengths)
    total["rest"] = sum(p["rest"] * n for p, n in zip(parts, lengths)) / sum(lengths)
    total["cycles"] = {cpu: sum(p["cycles"][cpu] for p in parts) for cpu in parts[0]["cycles"]}
    return total


def measured_avx2(json_path, label, frame_only):
    """Measured bytes per second of the AVX2 variant from bench/run's JSON."""
    import json
    with open(json_path) as f:
        data = json.load(f)
    names = [f"frame/12MP/{label}/AVX2" if frame_only else f"entry/{label}/12MP/AVX2"]
    found = []
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"]).removesuffix("/real_time")
        if name in names and not b.get("error_occurred"):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            found.append(b["bytes_per_second"])
    return statistics.median(found) if found else None


def compiler_line(build):
    """The compiler and release flags a build tree was configured with."""
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"^(CMAKE_CXX_COMPILER|CMAKE_CXX_FLAGS_RELEASE):\w+=(.*)$", line)
            if m:
                cache[m.group(1)] = m.group(2)
    cxx = cache.get("CMAKE_CXX_COMPILER", "c++")
    try:
        version = run([cxx, "--version"]).splitlines()[0]
    except (OSError, subprocess.CalledProcessError):
        version = cxx
    return f"{version}, {cache.get('CMAKE_CXX_FLAGS_RELEASE', '?')}"


def fmt(v, width, digits):
    return f"{'n/a':>{width}}" if v is None else f"{v:>{width}.{digits}f}"


def print_arm(say, arch, result, rows, row_bytes, min_cover):
    models = MODELS[arch]
    say(f"{TITLES[arch]} ({result['compiler']}): cycles per chroma byte, MB/s at the clock shown, "
        "ms per 12 MP frame (6 MB of chroma) on 1 and on 4 cores (4 x 1 core)")
    say("  " + "; ".join(f"{cpu} = {what} at {ghz} GHz" for cpu, _, ghz, what in models))
    head = f"{'kernel':<12} {'B/it':>5} {'insn/it':>8} {'stack/it':>8} {'paths':>5} {'cover':>6}"
    sub = " " * len(head)
    for cpu, _, ghz, _ in models:
        head += f" | {cpu:^30}"
        sub += f" | {'c/B':>6} {'MB/s':>7} {'ms 1':>6} {'ms 4':>6}"
    say(head)
    say(sub)
    for r in result["kernels"]:
        if "error" in r:
            say(f"{r['label']:<12} {r['error']}")
            continue
        if r.get("parts"):
            row = f"{r['label']:<12} {'':>5} {'':>8} {'':>8} {'':>5} {r['coverage']:>6.1%}"
        else:
            main_loop = r["loops"][0]
            row = (f"{r['label']:<12} {main_loop['bytes']:>5.1f} {main_loop['insns']:>8.1f} "
                   f"{main_loop['stack']:>8.1f} {main_loop['paths']:>5} {r['coverage']:>6.1%}")
        for cpu, _, ghz, _ in models:
            cpb = r["cycles"][cpu]
            ms = FRAME_BYTES * cpb / (ghz * 1e6)
            row += f" | {cpb:>6.2f} {ghz * 1e3 / cpb:>7.0f} {ms:>6.1f} {ms / 4:>6.1f}"
        say(row)
        if r.get("parts"):
            continue
        if main_loop["paths"] > 1:
            cpu = models[0][0]
            shown = [f"{insn_share:.1%} {share:.0%} {length} insn {c:.0f} cycles"
                     for (share, length, insn_share), c in
                     zip(main_loop["path_shares"][:4], main_loop["path_cycles"][cpu][:4])]
            say(f"{'':<12} paths, heaviest first (share of the kernel's instructions, share of "
                f"the loop's iterations, instructions, {cpu} cycles): " + "; ".join(shown))
        if len(r["loops"]) > 1:
            others = ", ".join(f"{l['insns']:.0f} insn x {l['iterations']}" for l in r["loops"][1:])
            say(f"{'':<12} + {len(r['loops']) - 1} more loops (per iteration x iterations: {others})")
    unread = [f"{r['label']} {r['dropped']}" for r in result["kernels"] if r.get("dropped")]
    if unread:
        say(f"  instructions of a path llvm-mca could not read (left out): {', '.join(unread)}")
    heavy = [f"{r['label']} {r['loops'][0]['stack']:.1f}" for r in result["kernels"]
             if "loops" in r and r["loops"][0]["stack"] > 10]
    say(f"  loops with more than 10 stack loads/stores per iteration: {', '.join(heavy) or 'none'}")
    say_coverage(say, result["kernels"], min_cover)
    say(f"  B/it, insn/it, stack/it, paths: the first modelled loop's (the one whose paths hold "
        f"the most instructions) bytes computed per iteration (bytes "
        f"of the traced {rows} x {row_bytes} strip over its iterations), instructions and stack "
        "loads/stores per iteration, distinct paths; cover: share of the kernel's executed "
        "instructions in the paths llvm-mca simulates")
    if any(r.get("parts") for r in result["kernels"]):
        say(f"  {STREAM}: frames of {rows} rows of {STREAM_ROW_BYTES} bytes (a 1080p frame's "
            f"rows) of the strip's content, fresh noise each, through uv_frame_stream; "
            f"{STREAM}.temporal: the temporal filter's code ({TEMPORAL_SOURCES}, vector and "
            f"portable) per byte of the frames after the first; {STREAM}.spatial: the spatial "
            f"filter as the stream runs it (guided_multires with a regulariser scale per block, "
            f"vector and portable code) per byte of all frames; {STREAM}: their sum, the cost of "
            f"a frame in a long still shot")
    say()


def poorly_covered(kernel, min_cover):
    return "error" in kernel or kernel["coverage"] < min_cover


def say_coverage(say, kernels, min_cover):
    """The share of each kernel's instructions charged at another path's
    cycles per instruction, and a warning for every kernel whose simulated
    paths hold less than min_cover of its instructions."""
    rest = [f"{r['label']} {r['rest']:.1%}" for r in kernels if r.get("rest", 0) >= 0.001]
    say(f"  instructions of paths past a loop's path limit, charged at its modelled paths' cycles "
        f"per instruction: {', '.join(rest) or 'none'}")
    low = [r for r in kernels if poorly_covered(r, min_cover)]
    for r in low:
        if "error" in r:
            line = f"  WARNING: {r['label']}: not modelled ({r['error']})"
        else:
            line = (f"  WARNING: {r['label']}: the modelled paths hold {r['coverage']:.1%} of its "
                    f"executed instructions, below {min_cover:.0%}: its cycles per byte are not "
                    "the kernel's")
        say(line)
        print(line.strip(), file=sys.stderr, flush=True)


def print_calibration(say, result, bench_json, ghz, cpu_name, clock_source, min_cover):
    models = MODELS["x86"]
    clock = f"{ghz:.2f} GHz ({clock_source})" if ghz else "an unknown clock"
    say(f"Calibration on this host ({cpu_name}; {result['compiler']}): the same model on the AVX2 "
        f"kernels against bench/run's measured AVX2 speed, 12 MP, one thread, at {clock}")
    head = f"{'kernel':<12} {'cover':>6} {'MB/s':>7} {'c/B':>6}"
    for cpu, _, _, _ in models:
        head += f" | {cpu + ' c/B':>20} {'measured/model':>14}"
    say(head)
    factors = collections.defaultdict(list)
    for r in result["kernels"]:
        if "error" in r:
            say(f"{r['label']:<12} {r['error']}")
            continue
        bps = measured_avx2(bench_json, r["run"], r["frame_only"]) if bench_json else None
        measured = ghz * 1e9 / bps if bps and ghz else None
        row = (f"{r['label']:<12} {r['coverage']:>6.1%} {fmt(bps / 1e6 if bps else None, 7, 0)} "
               f"{fmt(measured, 6, 2)}")
        for cpu, _, _, _ in models:
            cpb = r["cycles"][cpu]
            f = measured / cpb if measured else None
            # A frame row's measured time holds the frame helper's own work
            # (strip copies, the noise estimate) beside the kernel's.
            if f and not r["frame_only"]:
                factors[cpu].append(f)
            row += f" | {cpb:>20.2f} " + (f"{f:>13.2f}x" if f else f"{'n/a':>14}")
        say(row)
    for cpu, fs in factors.items():
        say(f"  measured/model, {cpu}: median {statistics.median(fs):.2f}x, "
            f"{min(fs):.2f}x to {max(fs):.2f}x over the {len(fs)} entries")
    if any(r["frame_only"] for r in result["kernels"]):
        say("  The filters without an entry are measured through the frame helper, whose strip "
            "copies and noise estimate the kernel model leaves out: their ratio is no calibration.")
    if not factors:
        say("  (no measured AVX2 speeds: run bench/run, or pass --bench-json)")
    say_coverage(say, result["kernels"], min_cover)
    say()


def picture_to_chroma_pgm(picture, pgm):
    """A picture's chroma as the counter reads it: BT.601 full-range Cb and
    Cr (PIL's YCbCr), 2 x 2 box means, interleaved one pair per two bytes."""
    from PIL import Image
    image = Image.open(picture).convert("YCbCr")
    half = ((image.size[0] + 1) // 2, (image.size[1] + 1) // 2)
    _, cb, cr = image.resize(half, Image.BOX).split()
    pairs = bytearray(2 * half[0] * half[1])
    pairs[0::2] = cb.tobytes()
    pairs[1::2] = cr.tobytes()
    with open(pgm, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (2 * half[0], half[1]))
        f.write(pairs)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--target", action="append", default=[],
                    help="ARCH=BUILD_DIR (ARCH: armv7, aarch64, x86)")
    ap.add_argument("--rows", type=int, default=32)
    ap.add_argument("--row-bytes", type=int, default=1072)
    ap.add_argument("--chroma-pgm", help="the strip's content: a picture's interleaved chroma")
    ap.add_argument("--content", default="noisy flat chroma (U 140, V 120)",
                    help="what the strip shows, for the heading")
    ap.add_argument("--to-pgm", nargs=2, metavar=("PICTURE", "PGM"),
                    help="only write PICTURE's interleaved chroma as PGM (needs PIL)")
    ap.add_argument("--bench-json", help="bench/run's JSON, for the x86 calibration")
    ap.add_argument("--host-ghz", type=float, help="the host's clock for the calibration")
    ap.add_argument("--host-cpu", default="unknown CPU")
    ap.add_argument("--host-clock", default="given", help="where --host-ghz comes from")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--min-cover", type=float, default=95,
                    help="percent of a kernel's executed instructions its modelled paths must "
                         "hold; below it the kernel is named in a warning and the exit status "
                         f"is {LOW_COVER_STATUS} (default 95)")
    ap.add_argument("--out", help="also write the table here")
    ap.add_argument("--keep-mca", metavar="DIR",
                    help="write each modelled path's instructions and llvm-mca's full report "
                         "(resource pressure, timeline) to DIR")
    args = ap.parse_args()
    if args.to_pgm:
        picture_to_chroma_pgm(*args.to_pgm)
        return

    qemu = {"armv7": ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"],
            "aarch64": ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"],
            "x86": ["qemu-x86_64", "-cpu", "max"]}
    kernel_glob = {"armv7": "*_neon.cc.o", "aarch64": "*_neon.cc.o", "x86": "*_avx2.cc.o"}
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    min_cover = args.min_cover / 100
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool, \
            tempfile.TemporaryDirectory() as tmp:
        for arch_and_build in args.target:
            arch, build = arch_and_build.split("=", 1)
            binary = os.path.join(build, "bench", "uvdenoise_insn_count")
            objects = glob.glob(os.path.join(build, "**", kernel_glob[arch]), recursive=True)
            objects = [o for o in objects if KERNEL_SOURCES.search(o)]
            names = kernel_symbols(objects)
            ranges, thumb = function_ranges(binary, names)
            if not ranges:
                sys.exit(f"cycle_model.py: no kernel functions of {kernel_glob[arch]} in {binary}")
            insns = disassemble(binary, ranges, arch)
            candidates = loops(insns, ranges, arch)
            # The entries, and the filters only the frame helper runs: their
            # strip kernels by name (NAME@frame, the whole frame helper, is
            # left to the instruction counter).
            listed = run(qemu[arch] + [binary, "--list"]).split()
            frame_only = {n.removesuffix(FRAME_SUFFIX) for n in listed if n.endswith(FRAME_SUFFIX)}
            labels = [n for n in listed if not n.endswith(FRAME_SUFFIX)]
            results[arch] = {"kernels": [], "compiler": compiler_line(build)}
            for label in labels:
                log = os.path.join(tmp, f"{arch}.log")
                pcs, blocks, bias, out = trace(
                    qemu[arch], binary,
                    [label, "simd", "run", str(args.rows), str(args.row_bytes)] +
                    ([args.chroma_pgm] if args.chroma_pgm else []), log)
                os.remove(log)
                filtered = int(out.split()[1])
                stream = instruction_stream(pcs, blocks, bias, ranges, insns)
                shown = label
                if not stream:
                    r = {"label": shown, "error": "no kernel code executed"}
                else:
                    r = model_kernel(arch, thumb, shown, stream, insns, candidates, ranges, filtered,
                                     pool, args.keep_mca)
                r["run"] = label
                r["frame_only"] = label in frame_only
                results[arch]["kernels"].append(r)
                print(f"  {arch} {label}: modelled", file=sys.stderr, flush=True)
            if arch != "x86":
                every = glob.glob(os.path.join(build, "**", "*.cc.o"), recursive=True)
                stream_objects = objects + [o for o in every if STREAM_PORTABLE_SOURCES.search(o)]
                results[arch]["kernels"].extend(
                    model_stream(arch, qemu[arch], binary, args, stream_objects, pool, tmp))
                print(f"  {arch} {STREAM}: modelled", file=sys.stderr, flush=True)

    say(f"Cycle model: llvm-mca 19 on the vector kernels' loops as qemu runs them on a strip of "
        f"{args.rows} rows of {args.row_bytes} bytes: {args.content}, noise of 3.2 levels added")
    say()
    for arch in ("aarch64", "armv7"):
        if arch in results:
            print_arm(say, arch, results[arch], args.rows, args.row_bytes, min_cover)
    if "x86" in results:
        print_calibration(say, results["x86"], args.bench_json, args.host_ghz, args.host_cpu,
                          args.host_clock, min_cover)
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(lines) + "\n")
    if any(poorly_covered(r, min_cover) for result in results.values() for r in result["kernels"]):
        sys.exit(LOW_COVER_STATUS)


if __name__ == "__main__":
    main()
