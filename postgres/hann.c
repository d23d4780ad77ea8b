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

Datum
hann_array(PG_FUNCTION_ARGS)
{
	ArrayType  *input = PG_GETARG_ARRAYTYPE_P(0);
	int32		length = PG_GETARG_INT32(1);
	Datum	   *elements;
	bool	   *nulls;
	int			count;
	float	   *series;
	int			values = 0;
	int			i;
	int64		warm_up = warm_up_values(length);

	if (ARR_NDIM(input) > 1)
		ereport(ERROR,
				(errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
				 errmsg("hann: the array must have one dimension, not %d", ARR_NDIM(input))));
	if (ARR_NDIM(input) == 0)
		PG_RETURN_ARRAYTYPE_P(input);
	deconstruct_array(input, FLOAT4OID, sizeof(float4), true, TYPALIGN_INT,
					  &elements, &nulls, &count);
	series = palloc(sizeof(float) * (Size) (count > 0 ? count : 1));
	for (i = 0; i < count; i++)
		if (!nulls[i])
			series[values++] = DatumGetFloat4(elements[i]);
	Hann(series, length, values, series);
	values = 0;
	for (i = 0; i < count; i++)
	{
		if (nulls[i])
			continue;
		if (values < warm_up)
			nulls[i] = true;
		else
			elements[i] = Float4GetDatum(series[values]);
		values++;
	}
	PG_RETURN_ARRAYTYPE_P(construct_md_array(elements, nulls, 1, ARR_DIMS(input), ARR_LBOUND(input),
											 FLOAT4OID, sizeof(float4), true, TYPALIGN_INT));
}

Datum
hann_weights(PG_FUNCTION_ARGS)
{
	int32		length = PG_GETARG_INT32(0);
	double	   *weights;
	Datum	   *elements;
	int			k;

	if (length <= 0)
		PG_RETURN_ARRAYTYPE_P(construct_empty_array(FLOAT8OID));
	if ((Size) length > MaxArraySize)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("hann: hann_weights gives at most %d weights, not %d", (int) MaxArraySize, length)));
	weights = palloc(sizeof(double) * (Size) length);
	hann_fill_weights(length, weights);
	elements = palloc(sizeof(Datum) * (Size) length);
	for (k = 0; k < length; k++)
		elements[k] = Float8GetDatum(weights[k]);
	PG_RETURN_ARRAYTYPE_P(construct_array(elements, length, FLOAT8OID, sizeof(float8), FLOAT8PASSBYVAL,
										  TYPALIGN_DOUBLE));
}
