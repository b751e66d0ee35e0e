export function SiteDetailPage() { return <div className="p-4">SiteDetailPage</div>; }
