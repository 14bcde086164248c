#include "SpectrumBlock.h"

SpectrumBlock::SpectrumBlock (ColvaneProcessor& processor) : proc (processor) { startTimerHz (20); }

SpectrumBlock::~SpectrumBlock() { stopTimer(); }

void SpectrumBlock::timerCallback() {}
