/*
 * Hands out references to the live dialog's own widgets, not copies, so they must not be used
 * after the dialog is gone.
 */
#pragma once

#include "LicenseDialog.h"

// The terms prompt's children, for tests.
struct LicenseDialogTestAccess
{
    static juce::Label& title (LicenseDialog& d) { return d.title; }
    static juce::TextEditor& text (LicenseDialog& d) { return d.text; }
    static juce::TextButton& accept (LicenseDialog& d) { return d.accept; }
    static juce::TextButton& refuse (LicenseDialog& d) { return d.refuse; }
};
