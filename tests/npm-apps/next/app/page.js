export default function Page() {
  return <p>hann in a Next.js app: POST /api/hann</p>;
}
