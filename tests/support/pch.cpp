// Precompiled header anchor for the test support library.
