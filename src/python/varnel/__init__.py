"""Slit-scan strips and their band times as numpy arrays, made by Varnel's engine.

    import varnel
    strip = varnel.scan("train.mp4", direction="columns", position="center")
    strip.save("train.png", ruler=True)

scan() makes a strip from a video, a folder or list of images, or frames given as
arrays; slits() makes several from one decoding; bands() gives a strip's bands as
they are decoded; video() makes a slit-scan video; probe() tells what a video says
of itself. Positions and widths
are in pixels, times in seconds, frames counted from 0. The keywords mean what
varnel-cli's options of the same names mean.
"""

import inspect as _inspect

from . import _varnel
from ._varnel import Bands, Error, Probe, Strip, __version__, probe

__all__ = ["Bands", "Error", "Probe", "Strip", "bands", "probe", "scan", "slits", "video", "__version__"]


def _with_signature(name, leading):
    """The engine's function `name`, with the signature its keywords give it (for help(),
    inspect.signature() and editors): `leading` positional parameters, then the keywords."""
    engine = getattr(_varnel, name)

    def call(*arguments, **keywords):
        return engine(*arguments, **keywords)

    parameters = [_inspect.Parameter(given, _inspect.Parameter.POSITIONAL_OR_KEYWORD) for given in leading]
    parameters += [_inspect.Parameter(keyword, _inspect.Parameter.KEYWORD_ONLY, default=default)
                   for keyword, default in _varnel._keywords(name)]
    call.__signature__ = _inspect.Signature(parameters)
    call.__name__ = call.__qualname__ = name
    call.__doc__ = engine.__doc__
    call.__module__ = __name__
    return call


scan = _with_signature("scan", ["source"])
slits = _with_signature("slits", ["source", "slits"])
bands = _with_signature("bands", ["source"])
video = _with_signature("video", ["source", "output"])

# Told, printed and pickled as varnel's own.
for _name in ("Bands", "Error", "Probe", "Strip"):
    getattr(_varnel, _name).__module__ = __name__
probe.__module__ = __name__
del _name
