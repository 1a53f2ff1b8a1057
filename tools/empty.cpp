// Keeps nelm-gui a valid archive while it has no sources of its own yet.
