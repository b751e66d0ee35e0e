export function OverviewPage() { return <div className="p-4">OverviewPage</div>; }
