// Copies the user's output settings into a job, the same way for every
// front end.
#pragma once

#include "conversion_job.h"
#include "output_settings.h"

// Sets the job's field of every setting that has one (the job's words);
// paths, segment, title, threads and the plan's own words are left alone.
void ApplyOutputSettings(const OutputSettings& settings, ConversionJob& job);
