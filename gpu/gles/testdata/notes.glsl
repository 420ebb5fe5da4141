Not a shader: skipped by the shader manager.
