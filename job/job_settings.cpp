/*
 * Runs every job word's Take in table order, so a word added to that table needs no change here.
 */
#include "job_settings.h"

void ApplyOutputSettings(const OutputSettings& settings, ConversionJob& job) {
    for (const JobWord& word : ConversionJob::Words()) word.Take(settings, job);
}
