export function ReportsPage() { return <div className="p-4">ReportsPage</div>; }
