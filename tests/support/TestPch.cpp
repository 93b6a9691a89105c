// Compiles the test programs' shared precompiled header once; it has no code
// of its own.
