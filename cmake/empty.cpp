// The shared library's contents come whole from the layer targets.
