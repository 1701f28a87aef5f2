"""The exceptions the package raises of its own."""


class Error(Exception):
    """A failure that pellucine reports, in one line as the renderer prints it."""


class PluginError(Error):
    """A plug-in that cannot be loaded, or that fails or refuses what it is
    given while it processes: the renderer's message, such as
    ``/usr/lib/vst/x.so: not a VST 2.4 plug-in: it exports neither
    VSTPluginMain nor main``."""


class RenderError(Error):
    """A batch that cannot start at all: an output that exists (without
    ``overwrite=True``), an output folder that cannot be written, a parameter
    the plug-in does not have, a state file of another plug-in. The
    renderer's message, such as ``out/a.wav: exists; give --overwrite (-y)
    to replace it``."""
