// The route that next build bundles, with webpack and with Turbopack.
import { answer } from "../../../../server-app.js";

export const dynamic = "force-dynamic";

export async function POST(request) {
  return Response.json(await answer(await request.json()));
}
