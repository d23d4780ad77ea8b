/*
 * hann.c - the hann library's Hann-weighted moving average as PostgreSQL
 * functions: a window function over a partition, an array form and the
 * weights. The arithmetic is the library's own, linked in (libhann_pic.a).
 */
#include "postgres.h"

#include <float.h>
#include <limits.h>
#include <math.h>

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/float.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "windowapi.h"

#include "hann.h"
#include "hann_weights.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(hann_real_window);
PG_FUNCTION_INFO_V1(hann_double_window);
PG_FUNCTION_INFO_V1(hann_array);
PG_FUNCTION_INFO_V1(hann_weights);

/* One library call takes at most this many values. */
#define HANN_MAX_SERIES ((int64) INT_MAX)

/*
 * What a partition keeps between rows, in its partition-local memory: the
 * series' results, computed once at the partition's first row, and which
 * rows had a value.
 */
typedef struct PartitionSeries
{
	bool		computed;
	bool		null_length;	/* every row's length was NULL */
	bool		constant_length;	/* the length is a constant, read once */
	int32		length;
	int64		rows;
	int64		values;			/* non-NULL values: the series */
	float	   *output;			/* the library's output, one per value */
	uint8	   *has_value;		/* a bit per row */
	int64		next_row;		/* the row the cursor stands at */
	int64		next_value;		/* the series index of next_row's value */
} PartitionSeries;

/* The number of series values that are warm-up, NULL: length + 1, none when negative. */
static int64
warm_up_values(int32 length)
{
	return length < 0 ? 0 : (int64) length + 1;
}

/* A value of double precision as real, rounded once; one beyond real's range is refused. */
static float
double_to_real(double value)
{
	float		rounded = (float) value;

	if (isinf(rounded) && !isinf(value))
		ereport(ERROR,
				(errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
				 errmsg("hann: value %s is out of range for type real", float8out_internal(value))));
	return rounded;
}

/*
 * Reads the whole partition once: its values, skipping NULLs, and its length,
 * which must be the same on every row (a NULL length is not compared). Then
 * one call of the library over the series, in place.
 */
static void
compute_partition(FunctionCallInfo fcinfo, WindowObject window, PartitionSeries *series, bool double_input)
{
	MemoryContext partition_context = GetMemoryChunkContext(series);
	int64		rows = WinGetPartitionRowCount(window);
	bool		length_known = false;
	/* A constant length is read once, any other on every row. */
	bool		length_is_constant = get_fn_expr_arg_stable(fcinfo->flinfo, 1);
	int64		values = 0;
	int64		row;

	series->constant_length = length_is_constant;
	series->computed = true;
	series->rows = rows;
	series->null_length = true;
	if (rows <= 0)
		return;
	if ((uint64) rows > MaxAllocHugeSize / sizeof(float))
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("hann: a partition of " INT64_FORMAT " rows is too large", rows)));
	series->output = MemoryContextAllocHuge(partition_context, (Size) rows * sizeof(float));
	series->has_value = MemoryContextAllocHuge(partition_context, (Size) (rows + 7) / 8);
	memset(series->has_value, 0, (Size) (rows + 7) / 8);

	for (row = 0; row < rows; row++)
	{
		bool		is_null;
		bool		is_out;
		Datum		datum;

		if (length_is_constant && row > 0)
			is_null = true;
		else
			datum = WinGetFuncArgInPartition(window, 1, row, WINDOW_SEEK_HEAD, false, &is_null, &is_out);
		if (!is_null)
		{
			int32		length = DatumGetInt32(datum);

			if (!length_known)
			{
				series->length = length;
				series->null_length = false;
				length_known = true;
			}
			else if (length != series->length)
				ereport(ERROR,
						(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
						 errmsg("hann: the length must be the same on every row of a partition, not %d and %d",
								series->length, length)));
		}

		datum = WinGetFuncArgInPartition(window, 0, row, WINDOW_SEEK_HEAD, false, &is_null, &is_out);
		if (is_null)
			continue;
		if (values >= HANN_MAX_SERIES)
			ereport(ERROR,
					(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
					 errmsg("hann: a partition may hold at most %d non-NULL values", INT_MAX)));
		series->output[values++] = double_input ? double_to_real(DatumGetFloat8(datum))
			: DatumGetFloat4(datum);
		series->has_value[row / 8] |= (uint8) (1u << (row % 8));
	}
	series->values = values;
	if (length_known && values > 0)
		Hann(series->output, series->length, (int) values, series->output);
}

static Datum
hann_window(FunctionCallInfo fcinfo, bool double_input)
{
	WindowObject window = PG_WINDOW_OBJECT();
	PartitionSeries *series = WinGetPartitionLocalMemory(window, sizeof(PartitionSeries));
	int64		row = WinGetCurrentPosition(window);
	bool		has_value;
	int64		value;
	bool		is_null;

	if (!series->computed)
		compute_partition(fcinfo, window, series, double_input);

	/* Rows come in order; should one not, count the values before it again. */
	if (row != series->next_row)
	{
		int64		before;

		series->next_value = 0;
		for (before = 0; before < row; before++)
			series->next_value += (series->has_value[before / 8] >> (before % 8)) & 1;
	}
	has_value = (series->has_value[row / 8] >> (row % 8)) & 1;
	value = series->next_value;
	series->next_row = row + 1;
	series->next_value = value + has_value;

	is_null = false;
	if (!series->constant_length)
		(void) WinGetFuncArgCurrent(window, 1, &is_null);
	if (!has_value || is_null || series->null_length || value < warm_up_values(series->length))
		PG_RETURN_NULL();
	PG_RETURN_FLOAT4(series->output[value]);
}

Datum
hann_real_window(PG_FUNCTION_ARGS)
{
	return hann_window(fcinfo, false);
}

Datum
hann_double_window(PG_FUNCTION_ARGS)
{
	return hann_window(fcinfo, true);
}

/*
 * The array form works on the arrays' storage itself (the values packed, a
 * bit per element for NULL), so that any real[] that PostgreSQL holds is
 * smoothed without a Datum per element.
 */
Datum
hann_array(PG_FUNCTION_ARGS)
{
	ArrayType  *input = PG_GETARG_ARRAYTYPE_P(0);
	int32		length = PG_GETARG_INT32(1);
	int64		warm_up = warm_up_values(length);
	const bits8 *input_nulls = ARR_NULLBITMAP(input);
	const float *input_values;
	ArrayType  *result;
	bits8	   *result_nulls;
	float	   *series;
	float	   *result_values;
	Size		size;
	int			count;
	int			values;
	int			written;
	int			i;

	if (ARR_NDIM(input) > 1)
		ereport(ERROR,
				(errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
				 errmsg("hann: the array must have one dimension, not %d", ARR_NDIM(input))));
	if (ARR_ELEMTYPE(input) != FLOAT4OID)
		ereport(ERROR,
				(errcode(ERRCODE_DATATYPE_MISMATCH),
				 errmsg("hann: the array must be of real")));
	if (ARR_NDIM(input) == 0)
		PG_RETURN_ARRAYTYPE_P(input);
	count = ARR_DIMS(input)[0];
	input_values = (const float *) ARR_DATA_PTR(input);

	/* The non-NULL values, packed as the array stores them, smoothed in a copy. */
	values = 0;
	for (i = 0; i < count; i++)
		if (input_nulls == NULL || (input_nulls[i / 8] >> (i % 8)) & 1)
			values++;
	series = MemoryContextAllocHuge(CurrentMemoryContext, sizeof(float) * (Size) Max(values, 1));
	memcpy(series, input_values, sizeof(float) * (Size) values);
	Hann(series, length, values, series);

	/* The result: every element NULL but the values past the warm-up. */
	written = warm_up < values ? values - (int) warm_up : 0;
	size = ARR_OVERHEAD_WITHNULLS(1, count) + sizeof(float) * (Size) written;
	if (!AllocSizeIsValid(size))
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("hann: the result of %d elements would exceed the largest value, %zu bytes",
						count, (Size) MaxAllocSize)));
	result = palloc0(size);
	SET_VARSIZE(result, size);
	result->ndim = 1;
	result->dataoffset = ARR_OVERHEAD_WITHNULLS(1, count);
	result->elemtype = FLOAT4OID;
	ARR_DIMS(result)[0] = count;
	ARR_LBOUND(result)[0] = ARR_LBOUND(input)[0];
	result_nulls = ARR_NULLBITMAP(result);
	result_values = (float *) ARR_DATA_PTR(result);
	values = 0;
	for (i = 0; i < count; i++)
	{
		if (input_nulls != NULL && !((input_nulls[i / 8] >> (i % 8)) & 1))
			continue;
		if (values >= warm_up)
		{
			result_nulls[i / 8] |= (bits8) (1u << (i % 8));
			*result_values++ = series[values];
		}
		values++;
	}
	pfree(series);
	PG_RETURN_ARRAYTYPE_P(result);
}

Datum
hann_weights(PG_FUNCTION_ARGS)
{
	int32		length = PG_GETARG_INT32(0);
	Size		most = Min((Size) MaxArraySize,
						   (MaxAllocSize - ARR_OVERHEAD_NONULLS(1)) / sizeof(double));
	ArrayType  *result;
	Size		size;

	if (length <= 0)
		PG_RETURN_ARRAYTYPE_P(construct_empty_array(FLOAT8OID));
	if ((Size) length > most)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("hann: hann_weights gives at most %zu weights, not %d", most, length)));
	size = ARR_OVERHEAD_NONULLS(1) + sizeof(double) * (Size) length;
	result = palloc0(size);
	SET_VARSIZE(result, size);
	result->ndim = 1;
	result->dataoffset = 0;
	result->elemtype = FLOAT8OID;
	ARR_DIMS(result)[0] = length;
	ARR_LBOUND(result)[0] = 1;
	hann_fill_weights(length, (double *) ARR_DATA_PTR(result));
	PG_RETURN_ARRAYTYPE_P(result);
}
