#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The cycle model's loop finder and stack count (bench/cycle_model.py) on
small hand-written functions: which loops it finds, how it cuts a traced
stream into iterations, which loops it models, and what it counts as a stack
access, and how the stream's parts add up. No llvm-mca or qemu is needed."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import cycle_model as cm  # noqa: E402

FN = "kernel"


def function(lines, start=0x1000):
    """AArch64-style function: a list of instruction texts, where a branch
    names its target as @label and a label is a string ending in ':'."""
    labels, addr = {}, start
    for line in lines:
        if line.endswith(":"):
            labels[line[:-1]] = addr
        else:
            addr += 4
    insns, addr = {}, start
    for line in lines:
        if line.endswith(":"):
            continue
        for name, target in labels.items():
            line = line.replace("@" + name, f"0x{target:x} <{FN}+0x{target - start:x}>")
        insns[addr] = (line, FN)
        addr += 4
    return insns, {FN: (start, addr)}, labels


def walk(insns, labels, route):
    """The instruction stream of a route: a list of (label, count) runs of
    consecutive instructions from a label."""
    stream = []
    for label, count in route:
        stream += [labels[label] + 4 * k for k in range(count)]
    return stream


class LoopFinderTest(unittest.TestCase):
    def test_loops_of_each_layout(self):
        cases = [
            # (name, function, headers expected)
            ("one loop", ["mov x0, #0", "top:", "add x0, x0, #1", "cmp x0, x1",
                          "b.ne @top", "ret"], {"top"}),
            # A `continue` laid out before the header jumps to the step at
            # its top; that target does not dominate the branch, so it is
            # no loop of its own (the multi-scale kernel's step loop).
            ("continue before the header",
             ["b @head", "next:", "add x7, x7, #4", "cmp x7, #16", "b.eq @out",
              "head:", "ldr s1, [x7, x11]", "cbz x5, @next", "add x7, x7, #4", "cmp x7, #16",
              "b.ne @head", "out:", "ret"], {"head"}),
            ("nested", ["outer:", "mov x2, #0", "inner:", "add x2, x2, #1", "cmp x2, #4",
                        "b.ne @inner", "subs x1, x1, #1", "b.ne @outer", "ret"],
             {"outer", "inner"}),
            ("straight line", ["add x0, x0, #1", "cbz x0, @end", "add x0, x0, #2", "end:",
                               "ret"], set()),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                insns, ranges, labels = function(lines)
                found = cm.loops(insns, ranges, "aarch64")
                self.assertEqual(set(found), {labels[h] for h in expected})

    def test_loop_bodies(self):
        # An inner loop of one block laid out after its outer loop's latch,
        # entered from a block the outer loop branches to: its body is its
        # own block, not the outer loop around it.
        lines = ["top:", "add x0, x0, #1", "cbz x5, @slow",
                 "back:", "subs x1, x1, #1", "b.ne @top", "ret",
                 "slow:", "mov x2, #0",
                 "inner:", "add x2, x2, #1", "cmp x2, x3", "b.ne @inner", "b @back"]
        insns, ranges, labels = function(lines)
        found = cm.loops(insns, ranges, "aarch64")
        at = lambda label, count: {labels[label] + 4 * k for k in range(count)}
        cases = [
            ("one-block inner loop", "inner", at("inner", 3)),
            ("outer loop", "top", at("top", 4) | at("slow", 5)),
        ]
        for name, header, body in cases:
            with self.subTest(name):
                self.assertEqual(found[labels[header]], body)

    def test_iterations_end_at_the_header_or_on_leaving_the_loop(self):
        insns, ranges, labels = function(
            ["entry:", "mov x0, #0", "top:", "add x0, x0, #1", "cmp x0, x1", "b.ne @top",
             "tail:", "ret"])
        found = cm.loops(insns, ranges, "aarch64")
        stream = walk(insns, labels, [("entry", 1)] + [("top", 3)] * 3 + [("tail", 1)])
        segs = cm.segments(stream, labels["top"], found[labels["top"]])
        self.assertEqual(segs, [(1, 4), (4, 7), (7, 10)])

    def test_a_call_inside_the_loop_belongs_to_its_iteration(self):
        insns, ranges, labels = function(
            ["entry:", "mov x0, #0", "top:", "bl 0x2000 <helper>", "subs x1, x1, #1",
             "b.ne @top", "tail:", "ret"])
        helper = {0x2000: ("add x2, x2, #1", "helper"), 0x2004: ("ret", "helper")}
        own = ranges[FN]
        # entry, then three passes of: bl, the helper's two, subs, b.ne; then ret.
        one_pass = [labels["top"], 0x2000, 0x2004, labels["top"] + 4, labels["top"] + 8]
        stream = [labels["entry"]] + one_pass * 3 + [labels["tail"]]
        found = cm.loops({**insns, **helper}, {**ranges, "helper": (0x2000, 0x2008)}, "aarch64")
        segs = cm.segments(stream, labels["top"], found[labels["top"]], own)
        self.assertEqual(segs, [(1, 6), (6, 11), (11, 16)])

    def test_the_outer_loop_is_modelled_and_a_sibling_beside_it(self):
        insns, ranges, labels = function(
            ["outer:", "mov x2, #0", "inner:", "add x2, x2, #1", "cmp x2, #4", "b.ne @inner",
             "subs x1, x1, #1", "b.ne @outer",
             "second:", "add x3, x3, #1", "cmp x3, x4", "b.ne @second", "ret"])
        found = cm.loops(insns, ranges, "aarch64")
        # Three inner passes back to the top, then one that falls through to
        # the outer loop's subs and b.ne.
        one_outer = [("outer", 1)] + [("inner", 3)] * 3 + [("inner", 5)]
        stream = walk(insns, labels, one_outer * 5 + [("second", 3)] * 20 + [("second", 4)])
        chosen = {plan["header"]: plan for plan in cm.choose_loops(stream, found)}
        self.assertEqual(set(chosen), {labels["outer"], labels["second"]})
        self.assertEqual(len(chosen[labels["outer"]]["segments"]), 5)
        self.assertEqual(len(chosen[labels["second"]]["segments"]), 21)

    def test_a_rare_long_path_is_modelled_not_charged_as_the_short_one(self):
        # A loop that nearly always runs four instructions and, on two of
        # its 1000 iterations, a pass over an inner loop: the pass holds most
        # of the executed instructions though it is a tiny share of the
        # iterations.
        insns, ranges, labels = function(
            ["top:", "add x0, x0, #1", "cbz x5, @slow",
             "back:", "subs x1, x1, #1", "b.ne @top", "ret",
             "slow:", "mov x2, #0",
             "inner:", "add x2, x2, #1", "cmp x2, x3", "b.ne @inner", "b @back"])
        found = cm.loops(insns, ranges, "aarch64")
        short = [("top", 2), ("back", 2)]
        cases = [
            # (name, inner iterations of a pass, loops whose paths hold it)
            ("pass shorter than the longest path", 3000, {"top"}),
            ("pass longer than the longest path", cm.MAX_PATH // 3 + 1000, {"top", "inner"}),
        ]
        for name, inner_iterations, modelled_loops in cases:
            with self.subTest(name):
                slow_pass = ([("top", 2), ("slow", 1)] + [("inner", 3)] * (inner_iterations - 1)
                             + [("inner", 4), ("back", 2)])
                route = short * 499 + slow_pass + short * 499 + slow_pass
                stream = walk(insns, labels, route)
                chosen = cm.choose_loops(stream, found, lambda header: ranges[FN])
                self.assertEqual({plan["header"] for plan in chosen},
                                 {labels[h] for h in modelled_loops})
                modelled = sum(plan["modelled"] for plan in chosen)
                self.assertGreater(modelled / len(stream), 0.99)
                self.assertEqual(sum(plan["rest"] for plan in chosen), 0)


class StackAccessTest(unittest.TestCase):
    def test_stack_accesses(self):
        cases = [
            ("armv7", ["vldr d16, [sp, #72]", "vstr d16, [sp, #72]", "ldr r6, [sp, #0x154]"], 3),
            ("armv7", ["vld1.8 {d16}, [r4], r6", "vld1.8 {d18}, [r4]", "add r0, r0, #8"], 0),
            # A q register spilt through a register set to sp plus a constant.
            ("armv7", ["add r3, sp, #16", "vld1.64 {d8, d9}, [r3:128]"], 1),
            # ... which stops counting once the register holds something else.
            ("armv7", ["add r3, sp, #16", "mov r3, r0", "vld1.64 {d8, d9}, [r3:128]"], 0),
            ("aarch64", ["ldr q0, [sp, #32]", "str d1, [sp]", "ldr d2, [x0, x5]"], 2),
            ("x86", ["vmovdqa 0x128(%rsp), %ymm14", "vmovdqu (%rax), %ymm0"], 1),
        ]
        for arch, texts, expected in cases:
            with self.subTest(arch=arch, first=texts[0]):
                self.assertEqual(cm.stack_accesses(arch, texts, set()), expected)

    def test_instructions_as_llvm_mc_reads_them(self):
        cases = [
            ("aarch64", "b.ne 0x11828 <_ZN3uvd4kernEv+0x38>", "b.ne ."),
            ("aarch64", "ldr d27, [x0, x5]", "ldr d27, [x0, x5]"),
            ("armv7", "ldr r4, [pc, #0x1b0]        @ 0xfc68 <_ZN3uvd4kernEv+0x1b8>",
             "ldr r4, [pc, #0x1b0]"),
            ("armv7", "bne.w 0xfb20 <_ZN3uvd4kernEv+0x70>", "bne.w ."),
            ("x86", "jne 0x13b60 <_ZN3uvd4kernEv+0x130>", "jne ."),
            ("x86", "vmovdqa 0x128(%rsp), %ymm14", "vmovdqa 0x128(%rsp), %ymm14"),
        ]
        for arch, text, expected in cases:
            with self.subTest(arch=arch, text=text):
                self.assertEqual(cm.clean_for_mca(arch, text), expected)


class StreamSumTest(unittest.TestCase):
    def test_the_parts_add_up(self):
        # A short part that is poorly covered must not hide behind a long
        # well covered one: the cover is weighted by executed instructions.
        temporal = {"label": "t", "coverage": 0.90, "rest": 0.0,
                    "cycles": {"a55": 30.0, "n1": 8.0}}
        spatial = {"label": "s", "coverage": 0.99, "rest": 0.02,
                   "cycles": {"a55": 200.0, "n1": 40.0}}
        total = cm.stream_sum([temporal, spatial], [1000, 3000])
        self.assertEqual(total["cycles"], {"a55": 230.0, "n1": 48.0})
        self.assertAlmostEqual(total["coverage"], (0.90 * 1000 + 0.99 * 3000) / 4000)
        self.assertAlmostEqual(total["rest"], 0.015)
        self.assertTrue(total["frame_only"])

    def test_a_part_not_modelled_leaves_no_sum(self):
        modelled = {"label": "t", "coverage": 0.99, "rest": 0.0, "cycles": {"a55": 30.0}}
        failed = {"label": "s", "error": "no loop found in the traced kernel"}
        total = cm.stream_sum([modelled, failed], [1000, 3000])
        self.assertNotIn("cycles", total)
        self.assertIn("s", total["error"])
        self.assertTrue(cm.poorly_covered(total, 0.95))


if __name__ == "__main__":
    unittest.main()
