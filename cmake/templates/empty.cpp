// The shared library's code comes from the core archive, linked whole.
