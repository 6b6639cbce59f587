// Picture quality against bits and CPU: SSIM of what a device gets, for the
// shipped profiles' encoders and the engine's scaler, on generated scenes and
// the real samples.
#pragma once

namespace quality {

// corvane-bench --quality MODE [work-folder] [profile number|all] [media folder]:
// "explore" tries candidate encoder settings on the generated scenes, "scenes"
// and "samples" set the settings as they were against the plan's, "scaler"
// bicubic against lanczos on every shipped profile.
int Main(const char* self, int argc, char** argv);

}  // namespace quality
