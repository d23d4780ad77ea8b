"""The type hints of the public calls whose result takes the type of their
values: an overload per type of values, each with the rest of the call's
arguments (keywords and their defaults) taken from the function itself,
where they are written once.

    @smooth_signature
    def smooth(values, length, out=None, *, axis=0, ...): ...

A checker sees smooth as a SmoothSignature of the arguments after values;
at run time the function is itself, with its own signature for help().
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Union

if TYPE_CHECKING:
    import dask.array
    import dask.dataframe
    import numpy as np
    import pandas
    import xarray
    from numpy.typing import ArrayLike, NDArray
    # In typing from Python 3.10; typing_extensions is for checkers only here.
    from typing_extensions import Concatenate, ParamSpec, Protocol, overload

    P = ParamSpec("P")
    NullableArray = Union[pandas.arrays.FloatingArray, pandas.arrays.IntegerArray]
    Float32Masked = np.ma.MaskedArray[Any, np.dtype[np.float32]]

    # numpy's and xarray's types first: where pandas has no type stubs, a
    # checker takes its classes as Any, and an overload for one of them
    # would match any argument.
    class SmoothSignature(Protocol[P]):
        @overload
        def __call__(self, values: np.ma.MaskedArray, *args: P.args, **kwargs: P.kwargs) -> Float32Masked: ...
        @overload
        def __call__(self, values: np.ndarray, *args: P.args, **kwargs: P.kwargs) -> NDArray[np.float32]: ...
        @overload
        def __call__(self, values: xarray.Dataset, *args: P.args, **kwargs: P.kwargs) -> xarray.Dataset: ...
        @overload
        def __call__(self, values: xarray.DataArray, *args: P.args, **kwargs: P.kwargs) -> xarray.DataArray: ...
        @overload
        def __call__(self, values: pandas.DataFrame, *args: P.args, **kwargs: P.kwargs) -> pandas.DataFrame: ...
        @overload
        def __call__(self, values: pandas.Series, *args: P.args, **kwargs: P.kwargs) -> pandas.Series: ...
        @overload
        def __call__(self, values: NullableArray, *args: P.args, **kwargs: P.kwargs
                     ) -> pandas.arrays.FloatingArray: ...
        @overload
        def __call__(self, values: ArrayLike, *args: P.args, **kwargs: P.kwargs) -> NDArray[np.float32]: ...

    class SmoothBySignature(Protocol[P]):
        @overload
        def __call__(self, values: np.ma.MaskedArray, *args: P.args, **kwargs: P.kwargs) -> Float32Masked: ...
        @overload
        def __call__(self, values: np.ndarray, *args: P.args, **kwargs: P.kwargs) -> NDArray[np.float32]: ...
        @overload
        def __call__(self, values: pandas.DataFrame, *args: P.args, **kwargs: P.kwargs) -> pandas.DataFrame: ...
        @overload
        def __call__(self, values: pandas.Series, *args: P.args, **kwargs: P.kwargs) -> pandas.Series: ...
        @overload
        def __call__(self, values: NullableArray, *args: P.args, **kwargs: P.kwargs
                     ) -> pandas.arrays.FloatingArray: ...
        @overload
        def __call__(self, values: ArrayLike, *args: P.args, **kwargs: P.kwargs) -> NDArray[np.float32]: ...

    class DaskSmoothSignature(Protocol[P]):
        @overload
        def __call__(self, obj: dask.dataframe.DataFrame, *args: P.args, **kwargs: P.kwargs
                     ) -> dask.dataframe.DataFrame: ...
        @overload
        def __call__(self, obj: dask.dataframe.Series, *args: P.args, **kwargs: P.kwargs) -> dask.dataframe.Series: ...
        @overload
        def __call__(self, obj: dask.array.Array, *args: P.args, **kwargs: P.kwargs) -> dask.array.Array: ...

    def smooth_signature(function: Callable[Concatenate[Any, P], Any]) -> SmoothSignature[P]: ...
    def smooth_by_signature(function: Callable[Concatenate[Any, P], Any]) -> SmoothBySignature[P]: ...
    def dask_smooth_signature(function: Callable[Concatenate[Any, P], Any]) -> DaskSmoothSignature[P]: ...
else:
    def smooth_signature(function):
        return function

    smooth_by_signature = dask_smooth_signature = smooth_signature
