"""_Slit-scan strips and their band times as numpy arrays, made by Varnel's engine."""

import os
from types import TracebackType
from typing import Any, Callable, Iterable, Iterator, Literal, Optional, Sequence, Tuple, Type, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

# A file's name as the file system takes it.
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# _Frames given as arrays: each H x W x 3 uint8, RGB.
_Frames = Iterable[npt.NDArray[np.uint8]]
_Source = Union[_Path, Sequence[_Path], _Frames]
# A frame number ("300f"), seconds (12.5 or "12.5s") or "[hh:]mm:ss[.fff]".
_Bound = Union[float, str, None]
# progress(done, total): frames done, and all there are (None while it cannot be told).
_Progress = Optional[Callable[[int, Optional[int]], object]]
_Direction = Literal["rows", "columns"]
_Side = Literal["standard", "invert"]
_BandMode = Literal["slice", "average", "mean-colour"]
_Order = Literal["name", "time"]
_VideoMode = Literal["scan", "displace", "map"]

class Error(RuntimeError):
    """A video or image that cannot be read, or a file that cannot be written; the message says why."""

class Strip:
    """A strip made by scan(): its pixels, its band times, and where it came from."""

    @property
    def pixels(self) -> npt.NDArray[np.uint8]:
        """The strip, H x W x 3 uint8, RGB, read-only."""
    @property
    def times(self) -> npt.NDArray[np.void]:
        """Each band's band, frame and time (seconds; NaN when unknown), and clock (datetime64[ms]) for clock times."""
    @property
    def direction(self) -> _Direction: ...
    @property
    def source(self) -> str: ...
    @property
    def zero(self) -> Optional[float]:
        """The moment of the file, in seconds, at which race time is 0; None without one."""
    @property
    def skipped(self) -> list[str]: ...
    def __len__(self) -> int: ...
    def save(self, path: _Path, ruler: bool = False) -> None: ...
    def save_times(self, path: _Path) -> None: ...
    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> npt.NDArray[Any]: ...
    def __getstate__(self) -> Tuple[Any, ...]: ...
    def __setstate__(self, state: Tuple[Any, ...]) -> None: ...

class Probe:
    """What a video says of itself."""

    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def frames(self) -> int: ...
    @property
    def fps(self) -> float: ...
    @property
    def duration(self) -> float: ...
    @property
    def rotation(self) -> int: ...

class Bands:
    """The bands of a scan as each frame is decoded: (frame, time in seconds, band)."""

    def __iter__(self) -> Iterator[Tuple[int, float, npt.NDArray[np.uint8]]]: ...
    def __next__(self) -> Tuple[int, float, npt.NDArray[np.uint8]]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Bands": ...
    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool: ...

class _Slit(TypedDict, total=False):
    """One strip of slits(): its direction, and its position and width in pixels."""

    direction: _Direction
    position: Union[int, str]
    width: int

def probe(path: _Path) -> Probe: ...
def scan(
    source: _Source,
    *,
    direction: _Direction = "rows",
    position: Union[int, str] = 0,
    width: int = 1,
    side: _Side = "standard",
    band: _BandMode = "slice",
    angle: Optional[float] = None,
    start: _Bound = None,
    stop: _Bound = None,
    step: int = 1,
    order: _Order = "name",
    memory_limit: Union[int, str, None] = None,
    speed: Union[Literal["auto"], _Path, None] = None,
    speed_log: Optional[_Path] = None,
    zero: Union[float, str, None] = None,
    snapshot: Optional[_Path] = None,
    snapshot_every: Union[float, str, None] = None,
    snapshot_length: Optional[int] = None,
    times: Optional[Sequence[float]] = None,
    progress: _Progress = None,
) -> Strip: ...
def slits(
    source: _Source,
    slits: Sequence[_Slit],
    *,
    side: _Side = "standard",
    band: _BandMode = "slice",
    start: _Bound = None,
    stop: _Bound = None,
    step: int = 1,
    order: _Order = "name",
    memory_limit: Union[int, str, None] = None,
    zero: Union[float, str, None] = None,
    snapshot: Optional[_Path] = None,
    snapshot_every: Union[float, str, None] = None,
    snapshot_length: Optional[int] = None,
    times: Optional[Sequence[float]] = None,
    progress: _Progress = None,
) -> list[Strip]: ...
def bands(
    source: _Source,
    *,
    direction: _Direction = "rows",
    position: Union[int, str] = 0,
    width: int = 1,
    side: _Side = "standard",
    band: _BandMode = "slice",
    angle: Optional[float] = None,
    start: _Bound = None,
    stop: _Bound = None,
    step: int = 1,
    order: _Order = "name",
    memory_limit: Union[int, str, None] = None,
    times: Optional[Sequence[float]] = None,
    progress: _Progress = None,
) -> Bands: ...
def video(
    source: _Path,
    output: _Path,
    *,
    mode: _VideoMode = "scan",
    delay: Optional[str] = None,
    time_map: Optional[_Path] = None,
    max_delay: Optional[int] = None,
    tail: Optional[Literal["keep", "cut"]] = None,
    codec: Optional[Literal["h264", "ffv1", "vp9"]] = None,
    crf: Optional[int] = None,
    preset: Optional[str] = None,
    audio: Optional[Literal["copy", "none"]] = None,
    direction: _Direction = "rows",
    position: Union[int, str] = 0,
    width: int = 1,
    side: _Side = "standard",
    band: _BandMode = "slice",
    angle: Optional[float] = None,
    start: _Bound = None,
    stop: _Bound = None,
    step: int = 1,
    memory_limit: Union[int, str, None] = None,
    progress: _Progress = None,
) -> Probe: ...
