#include "ScreenView.h"

ScreenView::ScreenView (ColvaneProcessor& processor) : proc (processor) { startTimerHz (20); }

ScreenView::~ScreenView() { stopTimer(); }

void ScreenView::timerCallback() {}
