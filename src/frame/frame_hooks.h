// A hook for tests that need to act while a frame is in flight on a pool
// (destroy it, fork): uv_frame_denoise calls it once it owns the pool,
// before the frame's strips run. Not part of the public interface.
#ifndef UVDENOISE_SRC_FRAME_FRAME_HOOKS_H_
#define UVDENOISE_SRC_FRAME_FRAME_HOOKS_H_

namespace uvd {

using FrameStartHook = void (*)(void* context);

// Null turns the hook off.
void set_frame_start_hook_for_testing(FrameStartHook hook, void* context);

// Calls the hook when one is set.
void call_frame_start_hook();

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_FRAME_HOOKS_H_
