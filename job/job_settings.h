// Copies the user's output settings into a job, the same way for every
// front end.
#pragma once

#include "conversion_job.h"
#include "output_settings.h"

// Sets the job's codec, picture, sound, container, tag and tuning fields
// from the settings; paths, segment, title and threads are left alone.
void ApplyOutputSettings(const OutputSettings& settings, ConversionJob& job);
