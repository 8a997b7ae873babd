// SPDX-License-Identifier: BSD-3-Clause
// Hooks for tests that need to act at a known point of a call on a pool
// (destroy the pool, fork): not part of the public interface.
// - caller entered: uv_frame_denoise has counted itself among the calls
//   inside the pool and is about to wait for the frame in flight;
// - frame start: it owns the pool, before the frame's strips run.
#ifndef UVDENOISE_SRC_FRAME_FRAME_HOOKS_H_
#define UVDENOISE_SRC_FRAME_FRAME_HOOKS_H_

namespace uvd {

using FrameHook = void (*)(void* context);

// Null turns a hook off.
void set_caller_entered_hook_for_testing(FrameHook hook, void* context);
void set_frame_start_hook_for_testing(FrameHook hook, void* context);

// Call the hook when one is set.
void call_caller_entered_hook();
void call_frame_start_hook();

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_FRAME_HOOKS_H_
